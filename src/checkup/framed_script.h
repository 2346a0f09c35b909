// Several device commands in one `adb shell`: the script goes to the
// device's sh on standard input and each command's output comes back in a
// section framed by lines holding a random per-run token, which device
// output cannot guess, so no output can forge or close another section.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_bridge/bridge.h"

namespace adbdeck::checkup_script {

struct Section {
  int status = 0;    // exit status of the section's last command
  std::string text;  // its standard output exactly as printed
};

struct Run {
  CommandResult run;                            // the adb run; a failed run has no sections
  std::vector<std::optional<Section>> sections;  // one per command; nullopt where cut short
  bool complete() const;
};

// The script; exposed for tests.
std::string frame(const std::vector<std::string>& commands, std::string_view token);
std::vector<std::optional<Section>> split(std::string_view output, std::string_view token, size_t count);

// `token` is for tests; empty draws a fresh random one.
Run run(DeviceBridge& bridge, const std::vector<std::string>& commands, const RunOptions& options = {},
        std::string token = {});

}  // namespace adbdeck::checkup_script
