#include "spawner_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace simdevice {
namespace {

// One command started by the spawner: its status arrives on `reply`; a byte
// sent there asks the spawner to kill its group.
class Spawned : public Running {
 public:
  explicit Spawned(int reply) : reply_(reply) {}
  ~Spawned() override {
    if (!waited_) {
      Kill();
      Wait();
    }
  }
  void Kill() override {
    std::lock_guard lock(mu_);
    if (reply_ >= 0) send(reply_, "K", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  int Wait() override {
    if (waited_) return kNotRun;
    unsigned char b[4];
    size_t got = 0;
    while (got < 4) {
      ssize_t n = read(reply_, b + got, 4 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    waited_ = true;
    std::lock_guard lock(mu_);
    close(reply_);
    reply_ = -1;
    // No status: the spawner is gone, and the command with it.
    if (got < 4) return kNotRun;
    return int(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  }

 private:
  std::mutex mu_;
  int reply_;
  bool waited_ = false;  // only the waiting thread touches it
};

}  // namespace

Spawner::Spawner(std::vector<std::string> launch, std::vector<std::string> env,
                 std::function<void()> before_start, adbdeck::ChildTracker* tracker)
    : launch_(std::move(launch)),
      env_(std::move(env)),
      before_start_(std::move(before_start)),
      tracker_(tracker) {
  starter_ = std::thread([this] { StarterLoop(); });
}

Spawner::~Spawner() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  starter_.join();
  std::lock_guard lock(mu_);
  StopLocked();
}

void Spawner::StarterLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return start_requested_ || stopping_; });
    if (stopping_) return;
    LaunchLocked();
    start_requested_ = false;
    cv_.notify_all();
  }
}

bool Spawner::EnsureRunning(std::unique_lock<std::mutex>& lock) {
  if (control_ >= 0) return true;
  if (unavailable_ || stopping_) return false;
  start_requested_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return !start_requested_ || stopping_; });
  return control_ >= 0;
}

// Closing the control socket ends the spawner; its sandbox is reaped when
// the next one starts (or at the end), by the starter thread's rules.
void Spawner::StopLocked() {
  if (control_ >= 0) close(control_);
  control_ = -1;
  if (stopping_) process_.reset();  // killed and reaped
}

void Spawner::LaunchLocked() {
  if (control_ >= 0) return;
  process_.reset();  // a spawner that died: reaped before its successor starts
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) return;
  adbdeck::ChildOptions options;
  options.argv = launch_;
  options.env = env_;
  options.in = adbdeck::ChildOptions::Stream::kGiven;
  options.in_fd = sv[1];
  options.out = adbdeck::ChildOptions::Stream::kNull;
  options.err = adbdeck::ChildOptions::Stream::kInherit;
  options.end_group_on_exit = true;
  try {
    process_ = adbdeck::Child::start(options, tracker_);
  } catch (const adbdeck::StartFailed& e) {
    fprintf(stderr, "simdevice: cannot start the spawner: %s\n", e.what());
  }
  close(sv[1]);
  if (!process_) {
    close(sv[0]);
    return;
  }
  // The spawner says it is ready with one byte; a sandbox that cannot run it
  // (a launcher without it) closes the socket instead.
  pollfd p{sv[0], POLLIN, 0};
  char ready = 0;
  if (poll(&p, 1, 10000) != 1 || read(sv[0], &ready, 1) != 1 || ready != 'R') {
    fprintf(stderr, "simdevice: no spawner in the sandbox; starting a sandbox per command\n");
    close(sv[0]);
    process_.reset();
    unavailable_ = true;
    return;
  }
  control_ = sv[0];
}

std::shared_ptr<Running> Spawner::Start(const std::vector<std::string>& argv, int in, int out,
                                        int err) {
  std::string words;
  for (const auto& a : argv) words.append(a).push_back('\0');
  int null = -1;
  auto or_null = [&](int fd) {
    if (fd >= 0) return fd;
    if (null < 0) null = open("/dev/null", O_RDWR | O_CLOEXEC);
    return null;
  };
  int fds[4] = {or_null(in), or_null(out), or_null(err), -1};
  int reply[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, reply) < 0) {
    if (null >= 0) close(null);
    return nullptr;
  }
  fds[3] = reply[1];
  uint32_t len = uint32_t(words.size());
  char lenbuf[4] = {char(len & 0xff), char((len >> 8) & 0xff), char((len >> 16) & 0xff), char(len >> 24)};

  std::shared_ptr<Running> started;
  {
    std::unique_lock lock(mu_);
    // One retry: a spawner that died (killed, or its sandbox ended) is
    // replaced by a new one.
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      if (!EnsureRunning(lock)) break;
      if (before_start_) before_start_();
      iovec iov{lenbuf, sizeof lenbuf};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof fds);
      memcpy(CMSG_DATA(c), fds, sizeof fds);
      if (sendmsg(control_, &msg, MSG_NOSIGNAL) == 4 && WriteAll(control_, words.data(), words.size())) {
        started = std::make_shared<Spawned>(reply[0]);
      } else {
        StopLocked();
      }
    }
  }
  close(reply[1]);
  if (null >= 0) close(null);
  if (!started) close(reply[0]);
  return started;
}

}  // namespace simdevice
