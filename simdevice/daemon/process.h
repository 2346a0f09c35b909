// Child processes of the daemon: every one runs in its own process group so
// that a closed stream or a stopping daemon can kill everything it started.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace simdevice {

// Starts argv with the given descriptors as 0/1/2 (in == out is fine) and the
// daemon's environment plus `env` ("KEY=value" overrides). Returns the pid
// (also the process group id), or -1 with a message on stderr.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int in, int out, int err);

// The status reported for a command that could not be started or waited
// for: never 0 (the daemon's stderr says what went wrong).
constexpr int kNotRun = 255;

// A started command, wherever it runs. Kill() is safe to call from any
// thread at any time; Wait() returns its status once (exit code, 128+signal
// for a killed one, kNotRun when it never started or cannot be waited for).
class Running {
 public:
  virtual ~Running() = default;
  virtual void Kill() = 0;
  virtual int Wait() = 0;
};

// One launched process group. Kill() never signals a group whose leader has
// been reaped, so a recycled pid is never hit.
class Child : public Running {
 public:
  explicit Child(pid_t pid);
  ~Child() override;
  void Kill() override;
  // Waits for the leader to exit, kills what is left of its group, reaps it.
  // Returns the exit status, 128+signal for a killed process, kNotRun when
  // the process never started or cannot be waited for.
  int Wait() override;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  std::mutex mu_;
  bool reaped_ = false;
};

// Every live group, so that the daemon can kill them all when it exits.
void RegisterGroup(pid_t pgid);
void UnregisterGroup(pid_t pgid);
void KillAllGroups();

struct Captured {
  int status = -1;
  std::string out, err;
};
// Runs argv to completion with stdin from /dev/null, collecting its output.
Captured RunCapture(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// The same for a command started by `start` with the given stdout and
// stderr descriptors (which it must not keep).
Captured CaptureFrom(const std::function<std::shared_ptr<Running>(int out, int err)>& start);

// write() of everything, retrying on EINTR; false on any other error.
bool WriteAll(int fd, const char* data, size_t size);

}  // namespace simdevice
