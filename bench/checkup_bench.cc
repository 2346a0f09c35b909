// The security checkup's device work (everything but the storage scan) on
// the simulated demo phone: batched into a few framed device scripts
// against the same commands run one `adb shell` each. Rounds alternate the
// two forms; prints adb starts and median wall time of each.
//
//   ./bench/checkup_bench [ROUNDS]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "checkup/collect.h"
#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "sim_phone.h"
#include "bench_support.h"

using adbdeck::bench::median;

using namespace adbdeck;

namespace {

// Whatever `f` returns is dropped, so the timed lambdas hand their byte counts back through
// captured references; the steady clock keeps a change of the system time out of the figure.
template <typename F>
double time_ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0 and so becomes 1 round; 200 becomes 50.
  const int rounds = argc > 1 ? std::clamp(atoi(argv[1]), 1, 50) : 5;
  std::string missing = simdevice::SimPhone::MissingTools();
  if (!missing.empty()) {
    std::printf("skipped: simulated phone unavailable (%s)\n", missing.c_str());
    return 0;
  }
  simdevice::SimPhoneOptions options;
  options.profile = simdevice::SimPhone::SourceDir() + "/profiles/demo";
  options.launcher = simdevice::SimPhone::SourceDir() + "/device-exec";
  simdevice::SimPhone phone(options);
  // Set in this process, replacing existing values, before the first adb command, so that the adb
  // children inherit the phone's environment.
  for (const auto& [key, value] : phone.Env()) setenv(key.c_str(), value.c_str(), 1);
  AdbBridge bridge;
  bridge.run_adb_command({"shell", "true"});  // adb server and connection warm

  // Flattened across the steps: in the single form each section becomes an adb shell of its own.
  std::vector<std::string> commands;
  for (const auto& step : checkup_step_sections())
    for (const std::string& section : step) commands.push_back(section);

  // Times gather over all rounds for the medians, while starts and bytes are overwritten and so
  // show the last round.
  std::vector<double> batched_ms, single_ms;
  size_t batched_starts = 0, single_starts = 0, batched_bytes = 0, single_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    // Cleared before each form, so that its count holds neither the other form's commands nor the
    // warm-up.
    phone.ClearRecord();
    batched_ms.push_back(time_ms([&] {
      CollectOptions o;
      o.scan_storage = false;
      Collected c = collect_checkup_inputs(bridge, o);
      batched_bytes = c.inputs.packages.text.size() + c.inputs.log.text.size();
    }));
    batched_starts = phone.RecordedCommands().size();
    phone.ClearRecord();
    single_ms.push_back(time_ms([&] {
      // The sum below adds up per command; without this reset it would grow with every round.
      single_bytes = 0;
      for (const std::string& command : commands) {
        CommandResult result = bridge.run_adb_command(device_shell_command(command));
        if (command.find("dumpsys package") != std::string::npos || command.find("logcat") != std::string::npos)
          single_bytes += result.text.size();
      }
    }));
    single_starts = phone.RecordedCommands().size();
  }
  std::printf("checkup device work on the demo phone (storage scan left out), median of %d rounds\n", rounds);
  std::printf("  %-22s %10s %12s %14s\n", "form", "adb starts", "wall ms", "dump+log bytes");
  std::printf("  %-22s %10zu %12.1f %14zu\n", "batched scripts", batched_starts, median(batched_ms), batched_bytes);
  std::printf("  %-22s %10zu %12.1f %14zu\n", "one adb shell each", single_starts, median(single_ms), single_bytes);
  std::printf("  speed-up %.1fx\n", median(single_ms) / median(batched_ms));
  // Only the batched start count of the last round decides the exit status, never the times: 15
  // passes, 16 fails.
  return batched_starts <= 15 ? 0 : 1;
}
