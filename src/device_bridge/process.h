// Starting a child process with captured output and a time limit. This is the
// only place that forks; everything above it deals in texts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace adbdeck {

struct ProcessOutcome {
  enum class Kind {
    kExited,     // ran to the end; exit_status is valid
    kTimedOut,   // killed (with its whole process group) at the time limit
    kNotFound,   // the program is not on the search path
    kStartFailed // could not be started for another reason; see error
  };
  Kind kind = Kind::kExited;
  int exit_status = 0;  // 128 + signal number when killed by a signal
  std::string out;
  std::string err;
  std::string error;    // what went wrong, for kStartFailed
};

// The process groups of children still running, so that a service that is
// shutting down can end them instead of leaving them to run out their time.
class ChildTracker {
 public:
  void add(pid_t group);
  void remove(pid_t group);
  // Kills every tracked group; their runs then end as killed commands.
  void kill_all();

 private:
  std::mutex mutex_;
  std::set<pid_t> groups_;
};

struct ProcessRequest {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::optional<std::string> input;
  std::chrono::milliseconds time_limit{60000};
  ChildTracker* tracker = nullptr;  // optional
};

// Runs the program to completion or to its time limit. Never throws for
// failures of the child; the child runs in a process group of its own so a
// time-out takes its helpers down with it. The child is always reaped and no
// descriptor outlives the call.
ProcessOutcome run_process(const ProcessRequest& request);

}  // namespace adbdeck
