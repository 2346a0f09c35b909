// Child processes: the one place in the project that starts them. Three
// layers share the same rules:
//   - Child: one program started in a process group of its own, with pipes,
//     signalled only while it cannot have been reaped, and always reaped;
//   - run_process: runs a child to its end and keeps its output, bounded in
//     time and in memory;
//   - run_process_streamed: the same, handing standard output to a consumer
//     chunk by chunk instead of keeping it.
// The service's device bridge, the test harness and the simulated phone's
// tools all start their children through here.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace adbdeck {

// What one command may keep of its output (standard output and standard
// error together) before it is ended. Far above any listing a phone prints,
// far below what would endanger the host.
inline constexpr size_t kDefaultOutputLimit = size_t{256} << 20;

// Owns one descriptor; closing twice is impossible.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Why a child was ended before it finished by itself.
enum class StopReason {
  kNone,
  kTimedOut,   // its time limit passed
  kOverLimit,  // it printed more than its output limit
  kStopped,    // asked to stop: a consumer, a cancelled job, a closing service
};

class Child;

// The children still running, so that a service that is shutting down can
// end them instead of leaving them to run out their time. Once closed, every
// child that starts afterwards is ended at once.
class ChildTracker {
 public:
  // Ends every tracked child (their runs end as stopped commands).
  void kill_all();
  // kill_all, and refuse every child from now on.
  void close();
  bool closed() const;

 private:
  friend class Child;
  bool add(Child* child);  // false: closed, the child must end at once
  void remove(Child* child);

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::set<Child*> children_;
};

struct ChildOptions {
  // kGiven: the descriptor in in_fd / out_fd / err_fd (a socket, a file;
  // the same one may serve several streams); it stays the caller's.
  enum class Stream { kPipe, kNull, kInherit, kGiven };
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::vector<std::string> env;   // "KEY=value", set for the child over ours
  std::string work_dir;           // empty: ours
  Stream in = Stream::kPipe, out = Stream::kPipe, err = Stream::kPipe;
  int in_fd = -1, out_fd = -1, err_fd = -1;
  // reap() also kills what is left of the group once the leader has exited
  // (a shell's background jobs), while the leader's unreaped pid still
  // reserves the group id.
  bool end_group_on_exit = false;
};

// The child could not be started; code() is the errno (ENOENT: not on PATH).
class StartFailed : public std::system_error {
 public:
  using std::system_error::system_error;
};

// One started program, leader of its own process group. Every signal goes
// to the group, and only while the leader is still unreaped, so that a pid
// the system has handed to another process is never hit. Safe to kill() from
// any thread at any time; exactly one thread waits for and reaps it.
class Child {
 public:
  // Throws StartFailed. With a tracker, the child is ended at once if the
  // tracker is (or becomes) closed.
  static std::unique_ptr<Child> start(const ChildOptions& options, ChildTracker* tracker = nullptr);
  ~Child();  // kills and reaps the child if that has not happened yet
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes (empty for streams not piped); close
  // them with reset() to signal end of input.
  Fd& in() { return in_; }
  Fd& out() { return out_; }
  Fd& err() { return err_; }
  // Readable once the leader has exited; -1 where the kernel has no pidfd.
  int exit_fd() const { return pidfd_.get(); }

  // Sends `sig` to the whole group unless the leader was reaped already.
  // The first reason given is the one stop_reason() reports. Returns whether
  // a signal was sent.
  bool kill(StopReason reason = StopReason::kStopped, int sig = SIGKILL);
  // The same for the leader alone (a polite SIGTERM to a server).
  bool signal_leader(int sig);
  StopReason stop_reason() const { return reason_.load(); }

  // Whether the leader has exited; does not reap it.
  bool exited();
  // Waits until the leader has exited or `deadline` has passed.
  bool wait_exit(std::chrono::steady_clock::time_point deadline);
  // Waits for the leader to exit and reaps it (with end_group_on_exit,
  // ending the rest of its group first). Returns the exit status,
  // 128 + signal number when killed, -1 when it was reaped elsewhere.
  // Later calls return the same status.
  int reap();
  bool reaped() const;

 private:
  Child() = default;

  pid_t pid_ = -1;
  Fd in_, out_, err_, pidfd_;
  ChildTracker* tracker_ = nullptr;
  mutable std::mutex mutex_;  // guards signalling against reaping
  bool reaped_ = false;
  bool end_group_on_exit_ = false;
  int status_ = -1;
  std::atomic<StopReason> reason_{StopReason::kNone};
};

struct ProcessOutcome {
  enum class Kind {
    kExited,       // ran to the end; exit_status is valid
    kTimedOut,     // killed (with its whole process group) at the time limit
    kOverLimit,    // killed when its output passed the output limit
    kStopped,      // killed on request (consumer, stop token, closed tracker)
    kNotFound,     // the program is not on the search path
    kStartFailed,  // could not be started for another reason; see error
  };
  Kind kind = Kind::kExited;
  int exit_status = 0;  // 128 + signal number when killed by a signal
  std::string out;      // what was kept, also of an ended run
  std::string err;
  std::string error;    // what went wrong, for kStartFailed
};

// `now` + `limit`, or the clock's far end when the sum would pass it: a
// limit worked out from a size the device reported may be huge, and must
// never wrap around into the past.
inline std::chrono::steady_clock::time_point deadline_after(
    std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  if (limit <= std::chrono::milliseconds::zero()) return now;
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  return limit >= room ? Clock::time_point::max() : now + limit;
}

// Seconds as milliseconds, saturating where the product would overflow.
inline std::chrono::milliseconds saturating_ms(std::chrono::seconds s) {
  constexpr auto kMax = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds::max());
  return s >= kMax ? std::chrono::milliseconds::max() : std::chrono::milliseconds(s);
}

struct ProcessRequest {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::vector<std::string> env;   // "KEY=value" over ours
  std::string work_dir;
  std::optional<std::string> input;  // none: standard input is empty
  std::chrono::milliseconds time_limit{60000};
  size_t output_limit = kDefaultOutputLimit;  // bytes kept, both streams together
  std::stop_token stop;             // a stop request ends the child's group
  ChildTracker* tracker = nullptr;  // optional
};

// Receives standard output as it arrives; returns false to end the command.
using OutputConsumer = std::function<bool(std::string_view chunk)>;

// Runs the program to its end, its time limit, its output limit or a stop
// request. Never throws for failures of the child; the child runs in a
// process group of its own so that ending it takes its helpers down with it.
// The child is always reaped and no descriptor outlives the call. Writing
// its input never raises SIGPIPE, whatever this process does with that
// signal.
ProcessOutcome run_process(const ProcessRequest& request);

// The same, but standard output goes to `consumer` (and not into the
// outcome); standard error is kept within the output limit.
ProcessOutcome run_process_streamed(const ProcessRequest& request, const OutputConsumer& consumer);

// write() that never raises SIGPIPE: a closed reader is reported as EPIPE.
ssize_t write_without_sigpipe(int fd, const void* data, size_t size);

}  // namespace adbdeck
