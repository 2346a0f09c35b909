// The daemon's commands. Every process the daemon starts on the host (a
// sandbox, a spawner's sandbox) goes through the project's child runner
// (device_bridge/process.h): its own process group, signalled only while it
// cannot have been reaped, always reaped. Commands that a spawner starts
// inside its long-lived sandbox are not the daemon's children; they are
// ended and waited for through the spawner (spawner_client.h). Both kinds
// are a Running.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_bridge/process.h"

namespace simdevice {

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

// Starts argv on the host with the given descriptors as 0/1/2 (-1:
// /dev/null; in == out is fine) and the daemon's environment plus `env`
// ("KEY=value" overrides). Wait() ends whatever the command left running in
// its group. Never null: a command that cannot start says why on `err` (or
// `out`) and on the daemon's stderr, and its Wait() is kNotRun. With a
// tracker, the command is ended when the tracker is closed.
std::shared_ptr<Running> StartOnHost(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env, int in, int out, int err,
                                     adbdeck::ChildTracker* tracker = nullptr);

struct Captured {
  int status = -1;
  std::string out, err;
};
// Runs a command started by `start` with the given stdout and stderr
// descriptors (which it must not keep) to its end, collecting its output.
Captured CaptureFrom(const std::function<std::shared_ptr<Running>(int out, int err)>& start);

// write() of everything, retrying on EINTR; false on any other error.
bool WriteAll(int fd, const char* data, size_t size);

}  // namespace simdevice
