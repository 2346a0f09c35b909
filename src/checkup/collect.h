// The checkup's device work: a few framed device scripts (one adb start
// each), then the storage scan. Each step reports when it starts, and a
// stop request (a cancel) ends the running command and the steps after it.
#pragma once

#include <functional>
#include <iterator>
#include <stop_token>
#include <string>
#include <vector>

#include "checkup/checks.h"
#include "device_bridge/bridge.h"

namespace adbdeck {

struct CheckupStep {
  const char* name;
};

// In the order they run; the last is the storage scan.
inline constexpr CheckupStep kCheckupSteps[] = {
    {"Device and settings"},
    {"Accessibility and device admins"},
    {"Apps"},
    {"Connections"},
    {"Device log"},
    {"Shared storage"},
};
inline constexpr size_t kCheckupStepCount = std::size(kCheckupSteps);

// The device shell sections of each scripted step (all but the storage
// scan), exposed for the benchmark that runs them one by one.
std::vector<std::vector<std::string>> checkup_step_sections();

struct CollectOptions {
  std::stop_token stop;
  bool scan_storage = true;
  // Called with a step's index as it starts.
  std::function<void(size_t step)> on_step;
};

struct Collected {
  // A step that failed leaves its parts' failure set; a stop leaves the
  // rest of the parts failed with "stopped".
  CheckupInputs inputs;
  // Per step: "done", "failed" (some part could not be read) or "skipped".
  std::vector<std::string> step_states;
};

Collected collect_checkup_inputs(DeviceBridge& bridge, const CollectOptions& options);

}  // namespace adbdeck
