#include "threats/scan_run.h"

#include <algorithm>

#include "device_bridge/command_line.h"

namespace adbdeck {

ScanRun run_scan_command(DeviceBridge& bridge, std::stop_token stop, const ScanProgress& progress) {
  ScanRun run;
  uint64_t lines = 0;
  bool over_limit = false;
  RunOptions options;
  options.time_limit = kScanTimeLimit;
  options.stop = std::move(stop);
  auto consume = [&](std::string_view chunk) {
    if (run.output.size() + chunk.size() > kScanOutputLimit) {
      over_limit = true;
      return false;
    }
    run.output.append(chunk);
    // One line per hashed file.
    lines += std::count(chunk.begin(), chunk.end(), '\n');
    if (progress) progress(lines);
    return true;
  };
  CommandResult result =
      bridge.run_adb_command_streamed(device_shell_command(kBatchedScanDeviceLine), consume, options);
  if (over_limit) {
    run.exit_status = 1;
    run.errors = "The scan's output exceeded the limit of " +
                 std::to_string(kScanOutputLimit >> 20) + " MiB";
  } else if (result.failed) {
    run.exit_status = 1;
    constexpr std::string_view kPrefix = "Error: ";
    std::string_view text = result.text;
    if (text.substr(0, kPrefix.size()) == kPrefix) text.remove_prefix(kPrefix.size());
    run.errors = std::string(text);
  }
  return run;
}

}  // namespace adbdeck
