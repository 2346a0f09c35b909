// The device bridge that runs the real `adb` found on the search path. The
// device is chosen by adb's own conventions: ANDROID_SERIAL,
// ANDROID_ADB_SERVER_PORT and ADB_SERVER_SOCKET pass through the environment.
#pragma once

#include <string>

#include "device_bridge/bridge.h"
#include "device_bridge/process.h"

namespace adbdeck {

inline constexpr const char* kAdbNotFound =
    "Error: ADB not found. Please ensure ADB is installed and in PATH.";
inline constexpr const char* kTimedOut = "Error: Command timed out";

// Turns one finished (or killed) adb run into the runner result.
CommandResult to_command_result(const ProcessOutcome& outcome, bool empty_on_no_match);

// Every carriage return followed by a line feed, and every lone carriage
// return, becomes one line feed.
std::string normalize_line_ends(std::string text);

class AdbBridge final : public DeviceBridge {
 public:
  explicit AdbBridge(std::string adb_program = "adb") : adb_(std::move(adb_program)) {}

  CommandResult run_adb_command(const Words& args, const RunOptions& options = {}) override;
  bool is_device_connected() override;
  std::string run_adb_command_scan(const std::string& command_line,
                                   std::chrono::seconds time_limit) override;

  // Ends every command still running (at shutdown); their calls return as
  // failed commands.
  void end_all_commands() { children_.kill_all(); }

 private:
  std::string adb_;
  ChildTracker children_;
};

}  // namespace adbdeck
