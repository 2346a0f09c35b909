// Starting, signalling and reaping one child; the tracker of running ones.
#include "device_bridge/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace adbdeck {
namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd the leader's exit is noticed by looking this often.
constexpr std::chrono::milliseconds kExitPollTick{20};

// A pipe whose ends are both above the standard three, so that the child's
// dup2 onto 0, 1 and 2 can never overwrite a source still to be used (a
// process started with its standard streams closed gets low numbers back).
void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw StartFailed(std::error_code(errno, std::generic_category()), "pipe");
  }
  for (int& fd : fds) {
    if (fd < 3) {
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      fd = moved;
    }
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  if (!read_end || !write_end) {
    throw StartFailed(std::error_code(EMFILE, std::generic_category()), "pipe");
  }
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Our environment with `overrides` ("KEY=value") set over it.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    merged[kv.substr(0, kv.find('='))] = kv;
  }
  for (const auto& kv : overrides) merged[kv.substr(0, kv.find('='))] = kv;
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (auto& [key, kv] : merged) out.push_back(std::move(kv));
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A posix_spawn set-up call's result (an error number, 0 on success). A
// child started without one of its redirections, or outside its own process
// group, would write where it must not or outlive a kill: never start it.
void check_spawn_step(int rc, const char* step) {
  if (rc != 0) throw StartFailed(std::error_code(rc, std::generic_category()), step);
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    check_spawn_step(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    if (int rc = posix_spawnattr_init(&attr); rc != 0) {
      posix_spawn_file_actions_destroy(&actions);
      check_spawn_step(rc, "posix_spawnattr_init");
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

using Stream = ChildOptions::Stream;

// The pipes of the streams that have one: the parent's ends in
// `parent_ends`, the child's in `child_ends`.
void open_pipes(const Stream (&modes)[3], Fd* const (&parent_ends)[3], Fd (&child_ends)[3]) {
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stream::kPipe) continue;
    if (i == 0) {
      make_pipe(child_ends[0], *parent_ends[0]);
    } else {
      make_pipe(*parent_ends[i], child_ends[i]);
    }
  }
}

// Puts each standard stream of the child in place: its pipe end, the given
// descriptor, or /dev/null (kInherit leaves ours).
void add_stream_actions(SpawnSetup& setup, const ChildOptions& options, const Stream (&modes)[3],
                        const Fd (&child_ends)[3], Fd (&lifted)[3]) {
  // A given descriptor among the standard three could be overwritten by the
  // dup2 onto another of them before its own turn: use a copy above them.
  const int given[3] = {options.in_fd, options.out_fd, options.err_fd};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stream::kPipe) {
      check_spawn_step(posix_spawn_file_actions_adddup2(&setup.actions, child_ends[i].get(), i),
                       "posix_spawn_file_actions_adddup2");
    } else if (modes[i] == Stream::kGiven) {
      int fd = given[i];
      if (fd < 0) {
        throw StartFailed(std::error_code(EBADF, std::generic_category()), "no descriptor given");
      }
      if (fd < 3) {
        lifted[i].reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
        if (!lifted[i]) throw StartFailed(std::error_code(errno, std::generic_category()), "dup");
        fd = lifted[i].get();
      }
      check_spawn_step(posix_spawn_file_actions_adddup2(&setup.actions, fd, i),
                       "posix_spawn_file_actions_adddup2");
    } else if (modes[i] == Stream::kNull) {
      check_spawn_step(posix_spawn_file_actions_addopen(&setup.actions, i, "/dev/null",
                                                        i == 0 ? O_RDONLY : O_WRONLY, 0),
                       "posix_spawn_file_actions_addopen");
    }
  }
}

// Keeps the child apart from us: none of our other descriptors, its own
// working folder when asked, its own process group, default dispositions
// and an empty signal mask.
void add_isolation(SpawnSetup& setup, const ChildOptions& options) {
  // Nothing else of ours reaches the child: an adb server that the client
  // starts lives on after us and must not keep our sockets open.
  check_spawn_step(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3),
                   "posix_spawn_file_actions_addclosefrom_np");
  if (!options.work_dir.empty()) {
    check_spawn_step(posix_spawn_file_actions_addchdir_np(&setup.actions, options.work_dir.c_str()),
                     "posix_spawn_file_actions_addchdir_np");
  }
  // Own process group; default dispositions and an empty mask whatever this
  // process ignores or blocks (the service blocks SIGINT and SIGTERM).
  check_spawn_step(posix_spawnattr_setpgroup(&setup.attr, 0), "posix_spawnattr_setpgroup");
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  check_spawn_step(posix_spawnattr_setsigdefault(&setup.attr, &all), "posix_spawnattr_setsigdefault");
  check_spawn_step(posix_spawnattr_setsigmask(&setup.attr, &none), "posix_spawnattr_setsigmask");
  check_spawn_step(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                             POSIX_SPAWN_SETSIGMASK),
                   "posix_spawnattr_setflags");
}

// Starts the program, looked up on PATH, with our environment or `env` set
// over it; returns its pid.
pid_t spawn(const ChildOptions& options, const SpawnSetup& setup) {
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv = pointers(args);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (!options.env.empty()) {
    env_texts = merged_environment(options.env);
    envp = pointers(env_texts);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(),
                        options.env.empty() ? environ : envp.data());
  if (rc != 0) {
    throw StartFailed(std::error_code(rc, std::generic_category()), "cannot start " + options.argv[0]);
  }
  return pid;
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ssize_t write_without_sigpipe(int fd, const void* data, size_t size) {
  // A write to a pipe whose reader is gone raises SIGPIPE in the writing
  // thread. Blocking it for this thread only, and taking the signal back if
  // this write raised it, keeps the whole process safe without touching the
  // process-wide disposition that other code may rely on.
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

// ---------------------------------------------------------------- tracker

bool ChildTracker::add(Child* child) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  children_.insert(child);
  return true;
}

void ChildTracker::remove(Child* child) {
  std::lock_guard lock(mutex_);
  children_.erase(child);
}

void ChildTracker::kill_all() {
  std::lock_guard lock(mutex_);
  for (Child* child : children_) child->kill(StopReason::kStopped);
}

void ChildTracker::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Child* child : children_) child->kill(StopReason::kStopped);
}

bool ChildTracker::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// ------------------------------------------------------------------ child

std::unique_ptr<Child> Child::start(const ChildOptions& options, ChildTracker* tracker) {
  if (options.argv.empty()) {
    throw StartFailed(std::error_code(EINVAL, std::generic_category()), "no program named");
  }
  std::unique_ptr<Child> child(new Child);
  const Stream modes[3] = {options.in, options.out, options.err};
  Fd* const parent_ends[3] = {&child->in_, &child->out_, &child->err_};
  Fd child_ends[3];
  open_pipes(modes, parent_ends, child_ends);
  Fd lifted[3];
  SpawnSetup setup;
  add_stream_actions(setup, options, modes, child_ends, lifted);
  add_isolation(setup, options);
  child->pid_ = spawn(options, setup);
  child->end_group_on_exit_ = options.end_group_on_exit;
  child->pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, child->pid_, 0)));
  if (tracker) {
    if (tracker->add(child.get())) {
      child->tracker_ = tracker;
    } else {
      child->kill(StopReason::kStopped);
    }
  }
  return child;
}

Child::~Child() {
  if (tracker_) tracker_->remove(this);
  if (pid_ > 0 && !reaped_) {
    kill(StopReason::kStopped);
    reap();
  }
}

bool Child::kill(StopReason reason, int sig) {
  std::lock_guard lock(mutex_);
  if (reaped_ || pid_ <= 0) return false;
  if (::kill(-pid_, sig) != 0) return false;
  StopReason none = StopReason::kNone;
  if (reason != StopReason::kNone) reason_.compare_exchange_strong(none, reason);
  return true;
}

bool Child::signal_leader(int sig) {
  std::lock_guard lock(mutex_);
  if (reaped_ || pid_ <= 0) return false;
  return ::kill(pid_, sig) == 0;
}

bool Child::reaped() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

bool Child::exited() {
  if (reaped()) return true;
  siginfo_t info{};
  int rc;
  while ((rc = ::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT | WNOHANG)) < 0 && errno == EINTR) {
  }
  // ECHILD: someone else reaped it; there is nothing left to wait for.
  return rc < 0 || info.si_pid == pid_;
}

bool Child::wait_exit(Clock::time_point deadline) {
  for (;;) {
    if (exited()) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                std::chrono::milliseconds(1);
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      ::usleep(static_cast<useconds_t>(std::min(left, kExitPollTick).count() * 1000));
    }
  }
}

int Child::reap() {
  if (reaped()) return status_;
  // Wait for the leader's exit without reaping it, so that kill() from
  // another thread still addresses our own group up to the very moment it
  // is reaped below, under the lock that kill() takes.
  siginfo_t info{};
  int waited;
  while ((waited = ::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  // Only a leader seen exiting is still ours (a zombie until the waitpid
  // below); one reaped elsewhere may have handed its id on.
  if (end_group_on_exit_ && waited == 0) ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = got == pid_ ? decode_status(status) : -1;
  return status_;
}

}  // namespace adbdeck
