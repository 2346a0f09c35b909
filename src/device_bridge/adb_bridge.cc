#include "device_bridge/adb_bridge.h"

#include "device_bridge/command_line.h"
#include "device_bridge/text.h"
#include "device_bridge/device_list.h"

namespace adbdeck {
namespace {

// `adb devices` answers at once from the adb server; a hung server must not
// hold a request thread forever.
constexpr std::chrono::seconds kPresenceLimit{30};

}  // namespace

std::string normalize_line_ends(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

CommandResult to_command_result(const ProcessOutcome& outcome, bool empty_on_no_match) {
  using Kind = ProcessOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kTimedOut:
      return {kTimedOut, true};
    case Kind::kNotFound:
      return {kAdbNotFound, true};
    case Kind::kStartFailed:
      return {"Exception: " + outcome.error, true};
    case Kind::kExited:
      break;
  }
  if (outcome.exit_status == 0) return {normalize_line_ends(outcome.out), false};
  // A filter at the end of a device pipeline (grep) that matched nothing
  // exits 1 silently; for lookups that is an empty answer, not a failure.
  if (empty_on_no_match && outcome.exit_status == 1 && outcome.out.empty() &&
      outcome.err.empty()) {
    return {"", false};
  }
  return {"Error: " + normalize_line_ends(outcome.err), true};
}

CommandResult AdbBridge::run_adb_command(const Words& args, const RunOptions& options) {
  ProcessRequest request;
  request.argv.reserve(args.size() + 1);
  request.argv.push_back(adb_);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.input = options.input;
  request.time_limit = options.time_limit;
  request.tracker = &children_;
  return to_command_result(run_process(request), options.empty_on_no_match);
}

bool AdbBridge::is_device_connected() {
  ProcessRequest request{{adb_, "devices"}, std::nullopt, kPresenceLimit, &children_};
  ProcessOutcome outcome = run_process(request);
  if (outcome.kind != ProcessOutcome::Kind::kExited || outcome.exit_status != 0) return false;
  return has_ready_device(normalize_line_ends(outcome.out));
}

std::string AdbBridge::run_adb_command_scan(const std::string& command_line,
                                            std::chrono::seconds time_limit) {
  ProcessRequest request{{"/bin/sh", "-c", command_line}, std::nullopt, time_limit, &children_};
  ProcessOutcome outcome = run_process(request);
  switch (outcome.kind) {
    case ProcessOutcome::Kind::kTimedOut:
      throw BridgeError("Command timed out");
    case ProcessOutcome::Kind::kNotFound:
    case ProcessOutcome::Kind::kStartFailed:
      throw BridgeError(outcome.error);
    case ProcessOutcome::Kind::kExited:
      break;
  }
  if (outcome.exit_status != 0) throw BridgeError(normalize_line_ends(outcome.err));
  return trim(normalize_line_ends(outcome.out));
}

}  // namespace adbdeck
