#include "services.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "process.h"
#include "protocol.h"

namespace simdevice {
namespace {

constexpr const char* kSh = "/system/bin/sh";
// What a paced command's output pipe holds, and what is read from it at once.
constexpr int kPacedRead = 4096;

// Waits until every writer of the pipe `fd` has closed it (the pipe hangs
// up, whatever it still holds), for at most `limit_ms`.
void WaitForHangUp(int fd, int limit_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, 0, 0};  // no events asked: poll reports the hang-up alone
    int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

// Writes to a non-blocking pipe, giving up when `stop` says the consumer is
// gone (so a child that never reads its stdin cannot wedge the stream).
bool FeedPipe(int fd, std::string_view data, const std::function<bool()>& stop) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (stop()) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

// Buffered exact reads over a stream's WRTE payloads (sync requests do not
// line up with packets).
class StreamReader {
 public:
  explicit StreamReader(Stream& s) : s_(s) {}
  bool ReadExact(size_t n, std::string& out) {
    while (buf_.size() < n) {
      auto more = s_.Read();
      if (!more) return false;
      buf_.append(*more);
    }
    out.assign(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }

 private:
  Stream& s_;
  std::string buf_;
};

// Paths from the host are device paths; relative ones are taken from / (the
// daemon's working directory on a phone), which also keeps a leading '-'
// from ever reaching a tool as an option.
std::string DevicePath(std::string path) {
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return path;
}

}  // namespace

Recorder::Recorder(const std::string& path) {
  if (!path.empty()) file_ = fopen(path.c_str(), "a");
}

Recorder::~Recorder() {
  if (file_) fclose(file_);
}

void Recorder::Record(const std::string& service, const std::string& command) {
  if (!file_) return;
  double now = std::chrono::duration<double>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::json line = {{"service", service}, {"command", command}, {"time", now}};
  std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mu_);
  fwrite(text.data(), 1, text.size(), file_);
  fflush(file_);
}

Services::Services(DeviceConfig config, Recorder* recorder, adbdeck::ChildTracker* children)
    : config_(std::move(config)), recorder_(recorder), children_(children) {
  if (config_.spawner_bin.empty()) return;
  // The tree's launch settings hold the uptime offset and processor count.
  if (FILE* f = fopen((config_.root + "/.simdevice/launch.conf").c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof line, f)) {
      if (!strncmp(line, "SIM_UPTIME_OFFSET_CS=", 21)) uptime_offset_cs_ = atoll(line + 21);
      if (!strncmp(line, "SIM_CPUS=", 9)) cpus_ = std::max(1, atoi(line + 9));
    }
    fclose(f);
    uptime_file_ = config_.root + "/.simdevice/uptime";
    RefreshUptime();
  }
  auto env = LaunchEnv();
  env.push_back("SIMDEVICE_SPAWNER_BIN=" + config_.spawner_bin);
  if (!uptime_file_.empty()) env.push_back("SIMDEVICE_UPTIME_FILE=" + uptime_file_);
  const std::vector<std::string> inside = {"/dev/.simdevice/spawner"};
  auto refresh = [this] { RefreshUptime(); };
  shell_spawner_ = std::make_unique<Spawner>(Launch(false, inside), env, refresh, children_);
  if (config_.rooted || config_.adbd_root)
    root_spawner_ = std::make_unique<Spawner>(Launch(true, inside), env, refresh, children_);
}

void Services::RefreshUptime() {
  if (uptime_file_.empty()) return;
  double host_up = 0;
  if (FILE* f = fopen("/proc/uptime", "r")) {
    if (fscanf(f, "%lf", &host_up) != 1) host_up = 0;
    fclose(f);
  }
  long long up = std::max(1LL, (long long)(host_up * 100) + uptime_offset_cs_);
  long long idle = up * cpus_ * 7 / 10;
  char text[96];
  int n = snprintf(text, sizeof text, "%lld.%02lld %lld.%02lld\n", up / 100, up % 100, idle / 100, idle % 100);
  // In place: the sandbox's bind holds this very file.  The text only ever
  // grows, so writing it over the old one leaves no stale tail.
  int fd = open(uptime_file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
  if (fd < 0) return;
  if (pwrite(fd, text, size_t(n), 0) == n) {
    if (ftruncate(fd, n) < 0) {
    }
  }
  close(fd);
}

std::shared_ptr<Running> Services::Start(bool as_root, const std::vector<std::string>& inside,
                                         int in, int out, int err) {
  if (config_.adbd_root) as_root = true;
  Spawner* spawner = as_root ? root_spawner_.get() : shell_spawner_.get();
  if (spawner) {
    if (auto running = spawner->Start(inside, in, out, err)) return running;
  }
  return StartOnHost(Launch(as_root, inside), LaunchEnv(), in, out, err, children_);
}

Captured Services::Capture(bool as_root, const std::vector<std::string>& inside) {
  return CaptureFrom([&](int out, int err) { return Start(as_root, inside, -1, out, err); });
}

std::vector<std::string> Services::Launch(bool as_root,
                                          std::vector<std::string> argv_inside) const {
  std::vector<std::string> argv = {config_.launcher, config_.root};
  if (as_root) argv.push_back("--as-root");
  argv.push_back("--");
  argv.insert(argv.end(), argv_inside.begin(), argv_inside.end());
  return argv;
}

std::vector<std::string> Services::LaunchEnv() const {
  std::vector<std::string> env;
  // Only a rooted phone has su: elsewhere the socket is not even visible.
  if (config_.rooted && !config_.su_socket.empty())
    env.push_back("SIMDEVICE_SU_SOCKET=" + config_.su_socket);
  if (config_.rooted && !config_.su_bin.empty())
    env.push_back("SIMDEVICE_SU_BIN=" + config_.su_bin);
  return env;
}

bool Services::Open(std::shared_ptr<Stream> stream, std::string_view service) {
  ServiceRequest req = ParseService(service);
  if (req.kind == ServiceRequest::kShell) {
    stream->Accept();
    std::thread([this, stream, req] { RunShell(stream, int(req.mode), req.command); }).detach();
    return true;
  }
  if (req.kind == ServiceRequest::kSync) {
    stream->Accept();
    std::thread([this, stream] { RunSync(stream); }).detach();
    return true;
  }
  return false;
}

void Services::RunShell(std::shared_ptr<Stream> stream, int mode_int, std::string command) {
  ShellMode mode = ShellMode(mode_int);
  bool v2 = mode == ShellMode::kV2;
  Record(mode == ShellMode::kExec ? "exec" : "shell", command);
  for (const auto& rule : config_.slow) {
    if (std::regex_search(command, rule.pattern) && stream->WaitClosedFor(rule.seconds)) return;
  }
  double pace = 0;
  for (const auto& rule : config_.pace) {
    if (std::regex_search(command, rule.pattern)) pace = rule.seconds;
  }

  // An empty command is an interactive shell: sh reading the stream's stdin.
  std::vector<std::string> inside = {kSh};
  if (!command.empty()) inside.insert(inside.end(), {"-c", command});

  int in[2], out[2], err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) < 0) return stream->Close();
  if (pipe2(out, O_CLOEXEC) < 0 || (v2 && pipe2(err, O_CLOEXEC) < 0)) {
    close(in[0]);
    close(in[1]);
    return stream->Close();
  }
  // Paced output is held in a pipe of one page and read a page at a time,
  // so that held lines soon stop the command, not only after 128 KiB.
  if (pace > 0) fcntl(out[0], F_SETPIPE_SZ, kPacedRead);
  // Without the shell protocol stderr and stdout share the stream, as on a
  // phone.
  std::shared_ptr<Running> child = Start(false, inside, in[0], out[1], v2 ? err[1] : out[1]);
  close(in[0]);
  close(out[1]);
  if (v2) close(err[1]);
  stream->SetOnRemoteClose([child] { child->Kill(); });
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  std::atomic<bool> done{false};
  std::thread input([&, in_fd = in[1]]() mutable {
    ShellPacketParser parser;
    auto stop = [&] { return done.load() || stream->closed(); };
    while (auto data = stream->Read()) {
      if (!v2) {
        if (in_fd >= 0 && !FeedPipe(in_fd, *data, stop)) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      parser.Feed(*data);
      while (auto pkt = parser.Next()) {
        if (pkt->id == kShellStdin && in_fd >= 0) {
          if (!FeedPipe(in_fd, pkt->data, stop)) {
            close(in_fd);
            in_fd = -1;
          }
        } else if (pkt->id == kShellCloseStdin && in_fd >= 0) {
          close(in_fd);
          in_fd = -1;
        }
      }
      if (parser.broken()) {
        // A packet longer than any the transport carries: not adb.
        child->Kill();
        break;
      }
    }
    if (in_fd >= 0) close(in_fd);
  });

  auto pump = [&](int fd, uint8_t id) {
    std::string buf(pace > 0 ? kPacedRead : 65536, '\0');
    auto send = [&](std::string_view piece) {
      return v2 ? stream->Write(EncodeShellPacket(id, piece)) : stream->Write(piece);
    };
    // Paced output waits before each line but the first; the pipe fills
    // meanwhile and holds the command back, as slow work would. Standard
    // error (its own pipe under the shell protocol) is never held.
    bool paced = pace > 0 && id == kShellStdout;
    bool first_line = true, line_start = true;
    auto send_paced = [&](std::string_view piece) {
      while (!piece.empty()) {
        if (line_start && !first_line && stream->WaitClosedFor(pace)) return false;
        size_t nl = piece.find('\n');
        size_t len = nl == std::string_view::npos ? piece.size() : nl + 1;
        if (!send(piece.substr(0, len))) return false;
        first_line = false;
        line_start = nl != std::string_view::npos;
        piece.remove_prefix(len);
      }
      return true;
    };
    for (;;) {
      ssize_t n = read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string_view piece(buf.data(), size_t(n));
      bool ok = paced ? send_paced(piece) : send(piece);
      if (!ok) {
        child->Kill();
        // The kill reaches the sandboxed shell only as its namespace comes
        // down: until then the full pipe holds the command where it is. Read
        // on at once and the command writes on and its shell goes to its
        // next command first; so the pipe is read again once its writers are
        // gone (or, should the kill not reach them, after a while, so that no
        // child is left blocked on it).
        WaitForHangUp(fd, 2000);
        while (read(fd, buf.data(), buf.size()) > 0) {
        }
        break;
      }
    }
    close(fd);
  };
  std::thread errors;
  if (v2) errors = std::thread(pump, err[0], kShellStderr);
  pump(out[0], kShellStdout);
  if (errors.joinable()) errors.join();
  int status = child->Wait();
  if (v2) stream->Write(EncodeShellPacket(kShellExit, std::string(1, char(status & 0xff))));
  done = true;
  stream->Close();
  input.join();
}

namespace {

// ---- sync: one step per request kind; each says whether the session goes
// on (false ends it, as adb does after a broken request or a lost stream).

void SyncFail(Stream& stream, const std::string& message) {
  stream.Write(EncodeSyncStatus(SyncId("FAIL"), message));
}

FileStat StatPath(Services& services, const std::string& path, bool follow) {
  FileStat st;
  std::vector<std::string> inside = {kSh, "-c", std::string("exec stat ") +
                                                    (follow ? "-L " : "") + "-c \"$1\" \"$2\"",
                                     "sh", kStatFormat, path};
  Captured c = services.Capture(false, inside);
  auto parsed = c.status == 0 ? ParseStatLine(c.out) : std::nullopt;
  if (parsed) return *parsed;
  st.error = ErrnoFromMessage(c.err);
  return st;
}

// STAT, STA2 (following a link) and LST2.
bool SyncStat(Services& services, Stream& stream, const std::string& id, const std::string& arg) {
  FileStat st = StatPath(services, DevicePath(arg), id == "STA2");
  return id == "STAT" ? stream.Write(EncodeStatV1(st))
                      : stream.Write(EncodeStatV2(SyncId(id == "STA2" ? "STA2" : "LST2"), st));
}

// LIST and LIS2 (v2): every entry of a folder, then the end mark.
bool SyncList(Services& services, Stream& stream, bool v2, const std::string& arg) {
  // One sandboxed run lists the folder: per entry a stat line, then the
  // name NUL-terminated (names may hold newlines, never NUL).
  static const char* kScript =
      "cd \"$2\" 2>/dev/null || exit 0\n"
      "for f in .* *; do\n"
      "  case $f in .|..) continue;; esac\n"
      "  [ -e \"$f\" ] || [ -h \"$f\" ] || continue\n"
      "  s=$(stat -c \"$1\" \"./$f\") || continue\n"
      "  printf '%s\\n%s\\0' \"$s\" \"$f\"\n"
      "done\n";
  Captured c = services.Capture(false, {kSh, "-c", kScript, "sh", kStatFormat, DevicePath(arg)});
  std::string_view rest = c.out;
  std::string batch;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    auto st = ParseStatLine(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
    auto nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    std::string_view name = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
    if (!st) continue;
    batch += v2 ? EncodeDentV2(*st, name) : EncodeDentV1(*st, name);
  }
  batch += v2 ? EncodeDoneV2() : EncodeDoneV1();
  return stream.Write(batch);
}

// Holds a transfer to the link's rate: after each piece it waits until the
// bytes so far could have crossed the link.
class LinkPace {
 public:
  explicit LinkPace(double bytes_per_second)
      : rate_(bytes_per_second), start_(std::chrono::steady_clock::now()) {}
  void Moved(size_t n) {
    if (rate_ <= 0) return;
    moved_ += n;
    std::this_thread::sleep_until(start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(double(moved_) / rate_)));
  }

 private:
  double rate_;
  std::chrono::steady_clock::time_point start_;
  uint64_t moved_ = 0;
};

// RECV: a file's bytes in DATA pieces, then DONE; a file that cannot be
// read is a FAIL, and the session goes on.
bool SyncRecv(Services& services, Stream& stream, const std::string& arg) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) < 0) return false;
  if (pipe2(err, O_CLOEXEC) < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  std::shared_ptr<Running> child =
      services.Start(false, {kSh, "-c", "exec cat \"$1\"", "sh", DevicePath(arg)}, -1, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  std::string buf(kSyncDataMax, '\0');
  bool ok = true;
  std::string errors;
  LinkPace pace(services.link_bytes_per_second());
  std::thread err_reader([&] {
    char b[4096];
    ssize_t n;
    while ((n = read(err[0], b, sizeof b)) > 0) errors.append(b, size_t(n));
    close(err[0]);
  });
  for (;;) {
    ssize_t n = read(out[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (ok && !stream.Write(EncodeSyncStatus(SyncId("DATA"), std::string_view(buf.data(), size_t(n))))) {
      ok = false;
      child->Kill();
    }
    if (ok) pace.Moved(size_t(n));
  }
  close(out[0]);
  err_reader.join();
  int status = child->Wait();
  if (!ok) return false;
  if (status != 0) {
    SyncFail(stream, std::string("open failed: ") + strerror(ErrnoFromMessage(errors)));
    return true;
  }
  return stream.Write(EncodeSyncStatus(SyncId("DONE"), ""));
}

// SEND: a file (or a link, by its mode) from DATA pieces up to DONE, which
// carries the modification time; OKAY once written, FAIL when the device
// refused it (the session goes on).
bool SyncSend(Services& services, Stream& stream, StreamReader& reader, const std::string& arg) {
  auto target = ParseSendTarget(arg);
  if (!target) {
    SyncFail(stream, "bad SEND request");
    return false;
  }
  std::string path = DevicePath(target->path);
  bool is_link = S_ISLNK(target->mode);
  int in[2] = {-1, -1}, err[2] = {-1, -1};
  std::shared_ptr<Running> child;
  std::string link_target, errors;
  std::thread err_reader;
  if (!is_link) {
    if (pipe2(in, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) return false;
    // Parents are created as needed, as devices with fixed_push_mkdir do.
    child = services.Start(false, {kSh, "-c", "mkdir -p \"${1%/*}/\" && exec cat >\"$1\"", "sh", path},
                           in[0], -1, err[1]);
    close(in[0]);
    close(err[1]);
    err_reader = std::thread([&, fd = err[0]] {
      char b[4096];
      ssize_t n;
      while ((n = read(fd, b, sizeof b)) > 0) errors.append(b, size_t(n));
      close(fd);
    });
  }
  bool write_ok = true, protocol_ok = false;
  uint32_t mtime = 0;
  std::string header, data;
  LinkPace pace(services.link_bytes_per_second());
  while (reader.ReadExact(8, header)) {
    auto chunk = DecodeSyncRequest(header);
    if (!chunk) break;
    if (chunk->id == "DONE") {
      mtime = chunk->length;
      protocol_ok = true;
      break;
    }
    if (chunk->id != "DATA" || chunk->length > kSyncDataMax) break;
    if (!reader.ReadExact(chunk->length, data)) break;
    pace.Moved(data.size());
    if (is_link) {
      link_target += data;
    } else if (write_ok && !WriteAll(in[1], data.data(), data.size())) {
      write_ok = false;  // the tool failed; its message says why
    }
  }
  int status = 0;
  if (!is_link) {
    close(in[1]);
    status = child->Wait();
    err_reader.join();
  } else if (protocol_ok) {
    Captured c = services.Capture(false, {kSh, "-c", "mkdir -p \"${2%/*}/\" && ln -sfn \"$1\" \"$2\"",
                                          "sh", link_target, path});
    status = c.status;
    errors = c.err;
  }
  if (!protocol_ok) {
    // The client broke off before DONE: as adbd does, the partial file goes,
    // so nothing half-written stays under the name asked for.
    if (!is_link) services.Capture(false, {kSh, "-c", "rm -f \"$1\"", "sh", path});
    return false;
  }
  if (status != 0 || !write_ok) {
    SyncFail(stream, std::string("couldn't create file: ") + strerror(ErrnoFromMessage(errors)));
    return true;
  }
  if (!is_link) {
    char mode[16];
    snprintf(mode, sizeof mode, "%o", target->mode & 07777);
    // Shared storage is a FUSE view on Android 11-14: every file there
    // shows 0660, whatever mode it was pushed with.
    services.Capture(false, {kSh, "-c",
                             "case $(realpath \"$1\" 2>/dev/null) in "
                             "/storage/emulated/*|/data/media/*) m=660;; *) m=$2;; esac; "
                             "chmod \"$m\" \"$1\"; touch -m -d \"@$3\" \"$1\"",
                             "sh", path, mode, std::to_string(mtime)});
  }
  return stream.Write(EncodeSyncStatus(SyncId("OKAY"), ""));
}

}  // namespace

void Services::RunSync(std::shared_ptr<Stream> stream) {
  StreamReader reader(*stream);
  std::string header, arg;
  while (reader.ReadExact(8, header)) {
    auto req = DecodeSyncRequest(header);
    if (!req) break;
    if (req->id == "QUIT") break;
    if (req->length > kSyncPathMax) {
      SyncFail(*stream, "path too long");
      break;
    }
    if (!reader.ReadExact(req->length, arg)) break;
    Record("sync", req->id + " " + arg);

    bool go_on;
    if (req->id == "STAT" || req->id == "STA2" || req->id == "LST2") {
      go_on = SyncStat(*this, *stream, req->id, arg);
    } else if (req->id == "LIST" || req->id == "LIS2") {
      go_on = SyncList(*this, *stream, req->id == "LIS2", arg);
    } else if (req->id == "RECV") {
      go_on = SyncRecv(*this, *stream, arg);
    } else if (req->id == "SEND") {
      go_on = SyncSend(*this, *stream, reader, arg);
    } else {
      SyncFail(*stream, "unknown sync request " + req->id);
      go_on = false;
    }
    if (!go_on) break;
  }
  stream->Close();
}

void Services::ServeSu(int listen_fd) {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::thread([this, fd] { RunSu(fd); }).detach();
  }
}

// The su client sends: u32 length, then the command line ("" means a shell
// reading stdin), with its stdin/stdout/stderr attached to the first byte.
// The reply is the command's exit status as a u32.
void Services::RunSu(int fd) {
  // Only the device's own users may ask, and only on a rooted phone.
  ucred peer{};
  socklen_t peer_len = sizeof peer;
  bool allowed = config_.rooted &&
                 getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) == 0 &&
                 std::find(config_.su_peer_uids.begin(), config_.su_peer_uids.end(),
                           unsigned(peer.uid)) != config_.su_peer_uids.end();
  if (!allowed) {
    close(fd);
    return;
  }
  char lenbuf[4];
  // Room for more descriptors than the three expected, so that extra ones
  // arrive here (and are closed) rather than being cut off unseen.
  constexpr size_t kMaxFds = 16;
  msghdr msg{};
  iovec iov{lenbuf, sizeof lenbuf};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(kMaxFds * sizeof(int)) * 2];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_WAITALL);
  std::vector<int> received;
  if (n >= 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int f;
        memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
        received.push_back(f);
      }
    }
  }
  int fds[3] = {-1, -1, -1};
  for (size_t i = 0; i < received.size(); ++i) {
    if (i < 3) fds[i] = received[i];
    else close(received[i]);  // beyond stdin, stdout and stderr: not ours to keep
  }
  auto cleanup = [&] {
    for (int f : fds)
      if (f >= 0) close(f);
    close(fd);
  };
  if (n != 4 || received.size() != 3 || (msg.msg_flags & MSG_CTRUNC)) return cleanup();
  uint32_t len = uint32_t(uint8_t(lenbuf[0])) | uint32_t(uint8_t(lenbuf[1])) << 8 |
                 uint32_t(uint8_t(lenbuf[2])) << 16 | uint32_t(uint8_t(lenbuf[3])) << 24;
  if (len > 1 << 20) return cleanup();
  std::string command(len, '\0');
  size_t got = 0;
  while (got < len) {
    ssize_t r = read(fd, command.data() + got, len - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return cleanup();
    got += size_t(r);
  }
  Record("su", command);
  std::vector<std::string> inside = {kSh};
  if (!command.empty()) inside.insert(inside.end(), {"-c", command});
  std::shared_ptr<Running> child = Start(true, inside, fds[0], fds[1], fds[2]);
  for (int& f : fds) {
    close(f);
    f = -1;
  }
  // A killed su client (its socket closes) takes the root command with it.
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    char b;
    while (recv(fd, &b, 1, 0) > 0) {
    }
    if (!finished) child->Kill();
  });
  int status = child->Wait();
  finished = true;
  uint32_t s = uint32_t(status);
  char reply[4] = {char(s & 0xff), char((s >> 8) & 0xff), char((s >> 16) & 0xff), char(s >> 24)};
  send(fd, reply, 4, MSG_NOSIGNAL);
  shutdown(fd, SHUT_RDWR);
  watcher.join();
  close(fd);
}

}  // namespace simdevice
