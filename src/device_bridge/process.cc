#include "device_bridge/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace adbdeck {
namespace {

// Owns one descriptor; closing twice is impossible.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// After the child itself has exited, a grandchild may still hold its output
// pipes open (adb starting its server, for one). Keep reading only this long.
constexpr std::chrono::milliseconds kDrainGrace{200};

// Keeps a child's group in the tracker for as long as the run lasts.
class Tracked {
 public:
  Tracked(ChildTracker* tracker, pid_t group) : tracker_(tracker), group_(group) {
    if (tracker_) tracker_->add(group_);
  }
  ~Tracked() {
    if (tracker_) tracker_->remove(group_);
  }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

 private:
  ChildTracker* tracker_;
  pid_t group_;
};

}  // namespace

void ChildTracker::add(pid_t group) {
  std::lock_guard lock(mutex_);
  groups_.insert(group);
}

void ChildTracker::remove(pid_t group) {
  std::lock_guard lock(mutex_);
  groups_.erase(group);
}

void ChildTracker::kill_all() {
  std::lock_guard lock(mutex_);
  for (pid_t group : groups_) ::kill(-group, SIGKILL);
}

ProcessOutcome run_process(const ProcessRequest& request) {
  using Clock = std::chrono::steady_clock;
  ProcessOutcome outcome;
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
    outcome.kind = ProcessOutcome::Kind::kStartFailed;
    outcome.error = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = request.argv.empty()
               ? EINVAL
               : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  in_r.reset();
  out_w.reset();
  err_w.reset();
  if (rc != 0) {
    outcome.kind = rc == ENOENT ? ProcessOutcome::Kind::kNotFound
                                : ProcessOutcome::Kind::kStartFailed;
    outcome.error = std::strerror(rc);
    return outcome;
  }

  Tracked tracked(request.tracker, pid);
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const std::string input = request.input.value_or("");
  size_t written = 0;
  if (input.empty()) {
    in_w.reset();
  } else {
    set_nonblocking(in_w.get());
  }
  set_nonblocking(out_r.get());
  set_nonblocking(err_r.get());

  const auto deadline = Clock::now() + request.time_limit;
  std::optional<Clock::time_point> exited_at;
  bool reaped = false;
  int status = 0;
  bool timed_out = false;
  char buf[65536];

  while (out_r.get() >= 0 || err_r.get() >= 0) {
    auto now = Clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    if (exited_at && now - *exited_at >= kDrainGrace) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (exited_at) wait = std::min(wait, kDrainGrace);
    if (pidfd.get() < 0 && !exited_at) wait = std::min(wait, std::chrono::milliseconds(20));

    pollfd fds[4];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1, pid_i = -1;
    if (out_r.get() >= 0) { out_i = n; fds[n++] = {out_r.get(), POLLIN, 0}; }
    if (err_r.get() >= 0) { err_i = n; fds[n++] = {err_r.get(), POLLIN, 0}; }
    if (in_w.get() >= 0) { in_i = n; fds[n++] = {in_w.get(), POLLOUT, 0}; }
    if (pidfd.get() >= 0 && !exited_at) { pid_i = n; fds[n++] = {pidfd.get(), POLLIN, 0}; }
    int ready = ::poll(fds, n, static_cast<int>(wait.count()) + 1);
    if (ready < 0 && errno != EINTR) break;

    auto drain = [&](int index, Fd& fd, std::string& sink) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      for (;;) {
        ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got > 0) { sink.append(buf, static_cast<size_t>(got)); continue; }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        fd.reset();  // end of stream or a hard error
        return;
      }
    };
    drain(out_i, out_r, outcome.out);
    drain(err_i, err_r, outcome.err);

    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(in_w.get(), input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) in_w.reset();  // reader gone
      if (written == input.size()) in_w.reset();
    }
    bool check_exit = pid_i >= 0 ? (fds[pid_i].revents & POLLIN) != 0
                                 : (pidfd.get() < 0 && !exited_at);
    if (check_exit && !reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      exited_at = Clock::now();
      in_w.reset();
    }
  }

  if (timed_out) {
    ::kill(-pid, SIGKILL);
    if (!reaped) ::waitpid(pid, &status, 0);
    outcome.kind = ProcessOutcome::Kind::kTimedOut;
    return outcome;
  }
  if (!reaped) {
    // Both pipes closed: the child is ending or ended; wait for it within the
    // remaining time, then kill it if it lingers.
    while (!reaped) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) { reaped = true; break; }
      if (Clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        outcome.kind = ProcessOutcome::Kind::kTimedOut;
        return outcome;
      }
      if (pidfd.get() >= 0) {
        pollfd p{pidfd.get(), POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      } else {
        ::usleep(5000);
      }
    }
  }
  outcome.kind = ProcessOutcome::Kind::kExited;
  outcome.exit_status = decode_status(status);
  return outcome;
}

}  // namespace adbdeck
