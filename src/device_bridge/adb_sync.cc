#include "device_bridge/adb_sync.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/adb_wire.h"

namespace adbdeck {

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr uint16_t kDefaultPort = 5037;

}  // namespace

std::optional<ServerEndpoint> server_endpoint(const AdbTarget& target, const EnvLookup& env,
                                              std::string* why) {
  if (target.server) return ServerEndpoint{target.server->host, target.server->port};
  if (auto spec = env("ADB_SERVER_SOCKET"); spec && !spec->empty()) {
    std::string_view s = *spec;
    if (s.rfind("tcp:", 0) != 0) {
      if (why) *why = "the adb server socket " + *spec + " is not a TCP socket";
      return std::nullopt;
    }
    s.remove_prefix(4);
    if (auto port = parse_port(s)) return ServerEndpoint{kDefaultHost, *port};
    if (auto server = parse_adb_server(s)) return ServerEndpoint{server->host, server->port};
    if (why) *why = "malformed ADB_SERVER_SOCKET: " + *spec;
    return std::nullopt;
  }
  ServerEndpoint endpoint{kDefaultHost, kDefaultPort};
  if (auto host = env("ANDROID_ADB_SERVER_ADDRESS"); host && !host->empty()) endpoint.host = *host;
  if (auto port_text = env("ANDROID_ADB_SERVER_PORT"); port_text && !port_text->empty()) {
    auto port = parse_port(*port_text);
    if (!port) {
      if (why) *why = "malformed ANDROID_ADB_SERVER_PORT: " + *port_text;
      return std::nullopt;
    }
    endpoint.port = *port;
  }
  return endpoint;
}

std::string transport_serial(const AdbTarget& target, const EnvLookup& env) {
  if (!target.serial.empty()) return target.serial;
  return env("ANDROID_SERIAL").value_or("");
}

bool SocketRegistry::add(int fd) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  fds_.insert(fd);
  return true;
}

void SocketRegistry::remove(int fd) {
  std::lock_guard lock(mutex_);
  fds_.erase(fd);
}

void SocketRegistry::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Under the lock: a socket is closed only after it left the set, so no
  // number here can have been reused by another descriptor.
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

bool SocketRegistry::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

namespace {

using Clock = std::chrono::steady_clock;

// Why a transfer ended before its end, with the kind the bridge reports.
struct SyncFailure {
  FailureKind kind;
  std::string text;
};

CommandResult failure_result(const SyncFailure& f) { return {f.text, true, f.kind}; }

// One connection to the adb server, with the transfer's time limit, stop
// request and shutdown applied to every wait.
class ServerConnection {
 public:
  explicit ServerConnection(const SyncOptions& options)
      : options_(options), deadline_(Clock::now() + options.time_limit) {}

  // Connects, registers for shutdown and stop, and ties the connection to
  // the target's device.
  void open(const AdbTarget& target) {
    std::string why;
    auto endpoint = server_endpoint(target, options_.env, &why);
    if (!endpoint) throw SyncFailure{FailureKind::kStartFailed, "Exception: " + why};
    connect_to(*endpoint);
    if (options_.sockets) {
      if (!options_.sockets->add(fd_)) throw SyncFailure{FailureKind::kStopped, kCommandStopped};
      registered_ = true;
    }
    if (options_.stop.stop_possible()) {
      on_stop_.emplace(options_.stop, [this] {
        stopped_ = true;
        ::shutdown(fd_, SHUT_RDWR);
      });
    }
    request(adb_wire::transport_service(transport_serial(target, options_.env)));
  }
  ~ServerConnection() {
    on_stop_.reset();  // waits for a running stop callback
    if (registered_ && options_.sockets) options_.sockets->remove(fd_);
    if (fd_ >= 0) ::close(fd_);
  }
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // A smart-socket request and the server's OKAY; its FAIL is the device's
  // or server's refusal.
  void request(const std::string& service) {
    auto wire = adb_wire::server_request(service);
    if (!wire) throw SyncFailure{FailureKind::kStartFailed, "Exception: request too long"};
    write_all(*wire);
    std::string status;
    for (;;) {
      auto parsed = adb_wire::parse_server_status(status);
      using Kind = adb_wire::ServerStatus::Kind;
      if (parsed.kind == Kind::kOkay) break;
      if (parsed.kind == Kind::kFail) throw SyncFailure{FailureKind::kExitStatus, "Error: " + parsed.message};
      if (parsed.kind == Kind::kMalformed) throw lost("the adb server answered out of protocol");
      char c[64];
      size_t want = status.size() < 8 ? 8 - status.size() : 1;
      if (status.size() >= 8) {
        auto length = adb_wire::parse_hex4(std::string_view(status).substr(4, 4));
        want = length ? 8 + *length - status.size() : 1;
      }
      if (status.size() < 4) want = 4 - status.size();
      size_t n = read_some(c, std::min(want, sizeof c));
      status.append(c, n);
    }
    // Only OKAY was meant for us; a request's reply never runs on.
  }

  void write_all(std::string_view data) { write_all2(data, {}); }
  // Two parts in one go (a DATA header and its bytes).
  void write_all2(std::string_view a, std::string_view b) {
    while (!a.empty() || !b.empty()) {
      check_limits();
      iovec parts[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
      msghdr msg{};
      msg.msg_iov = a.empty() ? parts + 1 : parts;
      msg.msg_iovlen = a.empty() ? 1 : 2;
      // Tried first, waited for only when the socket is full: one system
      // call per piece while the data flows.
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          wait_for(POLLOUT);
          continue;
        }
        if (errno == EINTR) continue;
        throw lost(std::string("the adb server connection broke: ") + std::strerror(errno));
      }
      size_t sent = static_cast<size_t>(n);
      size_t from_a = std::min(sent, a.size());
      a.remove_prefix(from_a);
      b.remove_prefix(sent - from_a);
    }
  }

  // At least one byte, at most `max`; throws at the end of the stream.
  size_t read_some(char* buf, size_t max) {
    for (;;) {
      check_limits();
      ssize_t n = ::recv(fd_, buf, max, MSG_DONTWAIT);
      if (n > 0) return static_cast<size_t>(n);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_for(POLLIN);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      throw lost(n == 0 ? "the adb server closed the connection"
                        : std::string("the adb server connection broke: ") + std::strerror(errno));
    }
  }

  // Whether the peer has something to say now (an early FAIL to a SEND).
  bool readable_now() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
  }

  // The failure for a connection that ended early: a stop or a shutdown
  // says so, whatever the socket reported.
  SyncFailure lost(const std::string& why) const {
    if (stopped_ || options_.stop.stop_requested() || (options_.sockets && options_.sockets->closed()))
      return {FailureKind::kStopped, kCommandStopped};
    return {FailureKind::kExitStatus, "Error: " + why};
  }

  void stop_now() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  void connect_to(const ServerEndpoint& endpoint) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port = std::to_string(endpoint.port);
    int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0)
      throw SyncFailure{FailureKind::kStartFailed,
                        "Exception: cannot find the adb server " + endpoint.host + ": " + gai_strerror(rc)};
    std::string error = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) continue;
      fd_ = fd;  // the destructor closes it, whatever happens next
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
        try {
          wait_for(POLLOUT);
        } catch (...) {
          ::freeaddrinfo(found);
          throw;
        }
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) break;
        error = std::strerror(err);
      } else {
        error = std::strerror(errno);
      }
      ::close(fd);
      fd_ = -1;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0)
      throw SyncFailure{FailureKind::kExitStatus, "Error: cannot connect to the adb server at " + endpoint.host +
                                                      ":" + port + ": " + error};
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  // The time limit and a stop, checked also while bytes keep flowing.
  void check_limits() {
    if (stopped_ || options_.stop.stop_requested()) throw SyncFailure{FailureKind::kStopped, kCommandStopped};
    if (Clock::now() >= deadline_) throw SyncFailure{FailureKind::kTimedOut, kTimedOut};
  }

  // Waits until the socket is ready for `events`, within the time limit.
  void wait_for(short events) {
    for (;;) {
      if (stopped_ || options_.stop.stop_requested()) throw SyncFailure{FailureKind::kStopped, kCommandStopped};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) throw SyncFailure{FailureKind::kTimedOut, kTimedOut};
      pollfd p{fd_, events, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (rc > 0) return;  // ready, or an error the next call reports
      if (rc < 0 && errno != EINTR) throw lost(std::strerror(errno));
    }
  }

  const SyncOptions& options_;
  Clock::time_point deadline_;
  int fd_ = -1;
  bool registered_ = false;
  std::atomic<bool> stopped_{false};
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

// Reads sync replies through one buffer, so a header and the start of its
// data come in one receive.
class SyncReader {
 public:
  explicit SyncReader(ServerConnection& conn) : conn_(conn), buf_(256 * 1024, '\0') {}

  adb_wire::SyncHeader header() {
    fill(8);
    auto h = adb_wire::parse_sync_header(std::string_view(buf_).substr(begin_, 8));
    begin_ += 8;
    return *h;
  }
  // Up to `max` bytes that are there (reading when none are).
  std::string_view some(size_t max) {
    fill(1);
    size_t n = std::min(max, end_ - begin_);
    std::string_view out(buf_.data() + begin_, n);
    begin_ += n;
    return out;
  }
  std::string exact(size_t n) {
    std::string out;
    while (out.size() < n) {
      std::string_view part = some(n - out.size());
      out.append(part);
    }
    return out;
  }

 private:
  void fill(size_t want) {
    if (end_ - begin_ >= want) return;
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    while (end_ < want) end_ += conn_.read_some(buf_.data() + end_, buf_.size() - end_);
  }

  ServerConnection& conn_;
  std::string buf_;
  size_t begin_ = 0, end_ = 0;
};

// A device's FAIL text, as adb shows it: "remote " and the reason.
std::string remote_failure(const std::string& message) { return "Error: remote " + message; }

}  // namespace

CommandResult sync_pull(const AdbTarget& target, const std::string& device_path,
                        const OutputConsumer& consumer, const SyncOptions& options) {
  try {
    ServerConnection conn(options);
    conn.open(target);
    conn.request("sync:");
    conn.write_all(adb_wire::recv_request(device_path));
    SyncReader reader(conn);
    for (;;) {
      adb_wire::SyncHeader h = reader.header();
      if (h.id == "DATA") {
        if (h.number > adb_wire::kSyncDataMax) throw conn.lost("a sync piece above 64 KiB");
        for (size_t left = h.number; left > 0;) {
          std::string_view piece = reader.some(left);
          left -= piece.size();
          if (!consumer(piece)) return {kCommandStopped, true, FailureKind::kStopped};
        }
      } else if (h.id == "DONE") {
        try {
          conn.write_all(adb_wire::quit_request());
        } catch (const SyncFailure&) {
          // The file is whole; a server that already hung up changes nothing.
        }
        return {"", false, FailureKind::kExitStatus, 0};
      } else if (h.id == "FAIL") {
        if (h.number > adb_wire::kSyncDataMax) throw conn.lost("a sync message above 64 KiB");
        return {remote_failure(reader.exact(h.number)), true, FailureKind::kExitStatus};
      } else {
        throw conn.lost("the device answered out of protocol (" + h.id + ")");
      }
    }
  } catch (const SyncFailure& f) {
    return failure_result(f);
  }
}

CommandResult sync_push(const AdbTarget& target, const std::string& device_path, uint32_t mode,
                        const InputSource& source, const SyncOptions& options) {
  try {
    ServerConnection conn(options);
    conn.open(target);
    conn.request("sync:");
    conn.write_all(adb_wire::send_request(device_path, mode));
    SyncReader reader(conn);
    // A device that refuses the file says so at once and stops reading:
    // its FAIL is the answer, whatever the write that noticed it says.
    auto refusal = [&]() -> std::optional<CommandResult> {
      adb_wire::SyncHeader h = reader.header();
      if (h.id == "FAIL" && h.number <= adb_wire::kSyncDataMax)
        return CommandResult{remote_failure(reader.exact(h.number)), true, FailureKind::kExitStatus};
      if (h.id == "OKAY") return std::nullopt;
      throw conn.lost("the device answered out of protocol (" + h.id + ")");
    };
    std::string piece;
    for (;;) {
      bool more;
      try {
        more = source(piece);
      } catch (...) {
        // Broken off: no DONE, so the device never takes the partial file
        // for a whole one.
        conn.stop_now();
        throw;
      }
      if (!more) break;
      std::string_view rest = piece;
      while (!rest.empty()) {
        std::string_view part = rest.substr(0, adb_wire::kSyncDataMax);
        rest.remove_prefix(part.size());
        try {
          conn.write_all2(adb_wire::sync_header("DATA", static_cast<uint32_t>(part.size())), part);
        } catch (const SyncFailure& f) {
          if (f.kind != FailureKind::kExitStatus) throw;
          if (auto failed = refusal()) return *failed;
          throw;
        }
      }
      if (conn.readable_now()) {
        if (auto failed = refusal()) return *failed;
        throw conn.lost("the device answered before the end of the file");
      }
    }
    conn.write_all(adb_wire::done_request(static_cast<uint32_t>(std::time(nullptr))));
    if (auto failed = refusal()) return *failed;
    try {
      conn.write_all(adb_wire::quit_request());
    } catch (const SyncFailure&) {
    }
    return {"", false, FailureKind::kExitStatus, 0};
  } catch (const SyncFailure& f) {
    return failure_result(f);
  }
}

}  // namespace adbdeck
