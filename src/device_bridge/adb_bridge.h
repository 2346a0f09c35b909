// The device bridge that runs the real `adb` found on the search path. As
// itself it runs plain `adb`, so the device is chosen by adb's own
// conventions (ANDROID_SERIAL, ANDROID_ADB_SERVER_PORT and ADB_SERVER_SOCKET
// pass through the environment); device(target) hands out the bridge of one
// named device or server, which shares its slots, children and closing.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "device_bridge/adb_sync.h"
#include "device_bridge/adb_target.h"
#include "device_bridge/admission.h"
#include "device_bridge/bridge.h"
#include "device_bridge/process.h"

namespace adbdeck {

inline constexpr const char* kAdbNotFound =
    "Error: ADB not found. Please ensure ADB is installed and in PATH.";
inline constexpr const char* kTimedOut = "Error: Command timed out";
inline constexpr const char* kCommandStopped = "Error: Command stopped";

// How many adb processes may run at once. Page commands (run_adb_command and
// the presence test) and long work (streamed commands, the host-shell scan,
// and commands run with RunOptions::long_work: uploads and downloads) have
// separate budgets, so that scans or transfers running for minutes never
// take the slots the pages need, and a burst of page requests never keeps a
// scan from starting.
inline constexpr size_t kMaxAdbCommands = 32;
inline constexpr size_t kMaxLongAdbCommands = 4;
// How long a command waits for a slot before the service answers "busy".
inline constexpr std::chrono::milliseconds kAdbAdmissionWait{2000};

struct AdbLimits {
  size_t commands = kMaxAdbCommands;
  size_t long_commands = kMaxLongAdbCommands;
  std::chrono::milliseconds admission_wait = kAdbAdmissionWait;
};

// How much of standard output a failure's reason keeps when standard error
// said nothing: pm and adb print one line, a stack trace a few more.
inline constexpr size_t kReasonLines = 5;
inline constexpr size_t kReasonBytes = 2048;

// The reason of a failed exit: the whole standard error when it holds more
// than white space, else the last kReasonLines lines of standard output
// (at most kReasonBytes), white space at its end kept as printed.
std::string failure_reason(std::string_view out, std::string_view err);

// Turns one finished (or ended) adb run into the runner result.
CommandResult to_command_result(const ProcessOutcome& outcome, bool empty_on_no_match,
                                size_t output_limit);

// The failure text of a command ended at its output limit.
std::string over_limit_text(size_t output_limit);

// Every carriage return followed by a line feed, and every lone carriage
// return, becomes one line feed.
std::string normalize_line_ends(std::string text);

class AdbBridge final : public DeviceBridge, public DeviceBridges {
 public:
  explicit AdbBridge(std::string adb_program = "adb", AdbLimits limits = {});
  ~AdbBridge() override;
  AdbBridge(const AdbBridge&) = delete;
  AdbBridge& operator=(const AdbBridge&) = delete;

  // The bridge of one target: every command it runs carries the target's
  // global options (adb_global_options), and its presence test asks about
  // that device on that server. The view lives as long as this bridge, so
  // long work may keep it; the same target always gets the same view.
  DeviceBridge& device(const AdbTarget& target) override;

  CommandResult run_adb_command(const Words& args, const RunOptions& options = {}) override;
  CommandResult run_adb_command_streamed(const Words& args, const OutputConsumer& consumer,
                                         const RunOptions& options = {}) override;
  bool is_device_connected() override;
  // Page slots of the whole bridge (all targets share them). A request for
  // more than the bridge has holds them all; the commands beyond take
  // their own slots as they come free.
  std::unique_ptr<SlotHold> hold_slots(size_t count) override;
  bool is_device_connected_under(SlotHold& hold) override;
  std::string run_adb_command_scan(HostCommandLine command_line,
                                   std::chrono::seconds time_limit = std::chrono::minutes(30),
                                   std::stop_token stop = {}) override;
  // Transfers speak adb's sync protocol to the adb server's socket: no adb
  // process, no host copy. Each takes a long-work slot while it runs.
  CommandResult pull_streamed(const std::string& device_path, const OutputConsumer& consumer,
                              const RunOptions& options = {}) override;
  CommandResult push_streamed(const std::string& device_path, uint32_t mode, const InputSource& source,
                              const RunOptions& options = {}) override;

  // At shutdown: ends every command still running and every one started
  // afterwards, at once (their calls return "Error: Command stopped"; the
  // presence test says no; the scan throws). Callers waiting for a slot are
  // let go. Safe to call from any thread, more than once.
  void close();
  // Ends every command still running, without refusing later ones.
  void end_all_commands() { children_.kill_all(); }

 private:
  class View;
  friend class View;
  CommandResult run(const AdbTarget& target, const Words& args, const RunOptions& options);
  CommandResult run_streamed(const AdbTarget& target, const Words& args,
                             const OutputConsumer& consumer, const RunOptions& options);
  bool has_device(const AdbTarget& target, SlotHold* hold = nullptr);
  std::string run_scan(const AdbTarget& target, HostCommandLine command_line,
                       std::chrono::seconds time_limit, std::stop_token stop);
  CommandResult pull(const AdbTarget& target, const std::string& device_path,
                     const OutputConsumer& consumer, const RunOptions& options);
  CommandResult push(const AdbTarget& target, const std::string& device_path, uint32_t mode,
                     const InputSource& source, const RunOptions& options);
  SyncOptions sync_options(const RunOptions& options);

  std::string adb_;
  AdbLimits limits_;
  Admission pages_;
  Admission long_work_;
  ChildTracker children_;
  SocketRegistry transfers_;  // sockets of the transfers under way
  std::mutex views_mutex_;
  std::map<AdbTarget, std::unique_ptr<View>> views_;
};

}  // namespace adbdeck
