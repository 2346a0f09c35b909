// The daemon's end of simdevice-spawner (simdevice/spawner/spawner.cc): one
// spawner per phone and user runs inside the sandbox and forks every
// command there, instead of a new sandbox per command.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace simdevice {

class Spawner {
 public:
  // `launch` is the argv that starts the spawner in the sandbox (with
  // `env`); `before_start` runs before every command (it refreshes what the
  // sandbox cannot compute itself, such as /proc/uptime). With a tracker,
  // the sandbox (and every command in it) ends when the tracker is closed.
  Spawner(std::vector<std::string> launch, std::vector<std::string> env,
          std::function<void()> before_start, adbdeck::ChildTracker* tracker = nullptr);
  ~Spawner();
  // Starts argv inside the sandbox with the given stdin/stdout/stderr (-1:
  // /dev/null). nullptr when no spawner can run here (the caller then
  // starts the command the slow way).
  std::shared_ptr<Running> Start(const std::vector<std::string>& argv, int in, int out, int err);

 private:
  bool EnsureRunning(std::unique_lock<std::mutex>& lock);
  void LaunchLocked();
  void StopLocked();
  void StarterLoop();

  std::vector<std::string> launch_, env_;
  std::function<void()> before_start_;
  adbdeck::ChildTracker* tracker_;
  std::mutex mu_;
  int control_ = -1;
  std::unique_ptr<adbdeck::Child> process_;  // the sandbox the spawner runs in
  bool unavailable_ = false;
  // The sandbox dies with the thread that started it (bwrap's
  // --die-with-parent follows the parent thread), so one thread that lives
  // as long as this object starts every spawner.
  std::condition_variable cv_;
  bool start_requested_ = false, stopping_ = false;
  std::thread starter_;
};

}  // namespace simdevice
