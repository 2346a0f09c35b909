/*
 * Runs adb commands, shell scans and file transfers for the default device or a named one, and
 * turns their outcomes into results or exceptions. The public methods and the per-device views
 * both end in the same private methods, which take a target. Each of those first passes admission
 * to one of two budgets, pages_ for short work and long_work_ for long work, and keeps its slot
 * until the work is over. Processes are registered with children_ and transfers with transfers_,
 * so that close() can reach both. A closed bridge and a full one differ: the first gives a stopped
 * result, the second throws DeviceBusy.
 */
#include "device_bridge/adb_bridge.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "device_bridge/device_list.h"

namespace adbdeck {
namespace {

// `adb devices` answers at once from the adb server; a hung server must not
// hold a request thread forever.
constexpr std::chrono::seconds kPresenceLimit{30};

constexpr const char* kBusyText = "Too many device commands are running; try again shortly";

// Takes `count` slots of `admission` as one (one per adb process): true
// when admitted, false when the bridge is closed; throws DeviceBusy when
// they do not free up in time.
bool admit(Admission& admission, std::chrono::milliseconds wait, size_t count = 1) {
  switch (admission.enter(count, wait)) {
    case Admission::Outcome::kAdmitted:
      return true;
    case Admission::Outcome::kClosed:
      return false;
    // Busy leaves the switch for the throw below, so a return value of false means closed and
    // nothing else.
    case Admission::Outcome::kBusy:
      break;
  }
  throw DeviceBusy(kBusyText);
}

}  // namespace

// Turns both "\r\n" and a lone "\r" into one "\n": "a\r\nb" becomes "a\nb", while "a\r\r\nb"
// becomes "a\n\nb". The result is never longer than the input, so the reserve is enough.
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

std::string over_limit_text(size_t output_limit) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Whole mebibytes read as such, other sizes in bytes: 8388608 gives "8 MiB" and 1500000 gives
  // "1500000 bytes". Zero also divides evenly, so it is excluded to read "0 bytes".
  std::string amount = output_limit % kMiB == 0 && output_limit > 0
                           ? std::to_string(output_limit / kMiB) + " MiB"
                           : std::to_string(output_limit) + " bytes";
  return "Command output exceeded the limit of " + amount;
}

std::string failure_reason(std::string_view out, std::string_view err) {
  // Any visible text on stderr wins and is returned whole; the line and byte limits below apply to
  // stdout only.
  if (!trim(err).empty()) return normalize_line_ends(std::string(err));
  // The tail, cut at a line start: the reason stands at the end, and a long
  // listing before it must not flood the answer.
  std::string text = normalize_line_ends(std::string(out));
  size_t end = text.find_last_not_of(" \t\n");
  if (end == std::string::npos) return "";
  size_t start = end + 1;
  size_t before = end + 1;  // the next line's search ends before this
  // Walks back one line per round. With two lines allowed, "a\nb\nc\n" has its end at 4; the first
  // round finds the feed at 3, the second the feed at 1, and the answer is "b\nc\n".
  for (size_t lines = 0; lines < kReasonLines; ++lines) {
    // When the text begins with a feed, before reaches 0, and before - 1 would wrap to the largest
    // size_t and search the whole text again.
    size_t feed = before == 0 ? std::string::npos : text.rfind('\n', before - 1);
    start = feed == std::string::npos ? 0 : feed + 1;
    if (start == 0) break;
    before = feed;
  }
  // The byte limit overrides the line start, so one very long line keeps its last kReasonBytes
  // bytes.
  if (end + 1 - start > kReasonBytes) start = end + 1 - kReasonBytes;
  return text.substr(start);
}

// Only an exited process has a status worth reading; the other kinds return a fixed or built
// message with failed set.
CommandResult to_command_result(const ProcessOutcome& outcome, bool empty_on_no_match,
                                size_t output_limit) {
  using Kind = ProcessOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kTimedOut:
      return {kTimedOut, true, FailureKind::kTimedOut};
    case Kind::kOverLimit:
      return {"Error: " + over_limit_text(output_limit), true, FailureKind::kOverLimit};
    case Kind::kStopped:
      return {kCommandStopped, true, FailureKind::kStopped};
    case Kind::kNotFound:
      return {kAdbNotFound, true, FailureKind::kNotFound};
    case Kind::kStartFailed:
      return {"Exception: " + outcome.error, true, FailureKind::kStartFailed};
    case Kind::kExited:
      break;
  }
  // On success the text is stdout alone; stderr is dropped.
  if (outcome.exit_status == 0) return {normalize_line_ends(outcome.out), false, FailureKind::kExitStatus, 0};
  // A filter at the end of a device pipeline (grep) that matched nothing
  // exits 1 silently; for lookups that is an empty answer, not a failure.
  if (empty_on_no_match && outcome.exit_status == 1 && outcome.out.empty() &&
      outcome.err.empty()) {
    // The status stays 1 although the result does not count as failed, so a caller can still tell
    // no match from an empty success.
    return {"", false, FailureKind::kExitStatus, 1};
  }
  return {"Error: " + failure_reason(outcome.out, outcome.err), true, FailureKind::kExitStatus,
          outcome.exit_status};
}

// One named target's bridge: the shared bridge's work with the target's
// global options. Holds nothing but the target.
class AdbBridge::View final : public DeviceBridge {
 public:
  View(AdbBridge& owner, AdbTarget target) : owner_(owner), target_(std::move(target)) {}
  CommandResult run_adb_command(const Words& args, const RunOptions& options) override {
    return owner_.run(target_, args, options);
  }
  CommandResult run_adb_command_streamed(const Words& args, const OutputConsumer& consumer,
                                         const RunOptions& options) override {
    return owner_.run_streamed(target_, args, consumer, options);
  }
  bool is_device_connected() override { return owner_.has_device(target_); }
  // Slots are counted in the owner, so all named devices and the default one compete for the same
  // budgets.
  std::unique_ptr<SlotHold> hold_slots(size_t count) override { return owner_.hold_slots(count); }
  bool is_device_connected_under(SlotHold& hold) override { return owner_.has_device(target_, &hold); }
  std::string run_adb_command_scan(HostCommandLine command_line, std::chrono::seconds time_limit,
                                   std::stop_token stop) override {
    return owner_.run_scan(target_, command_line, time_limit, std::move(stop));
  }
  CommandResult pull_streamed(const std::string& device_path, const OutputConsumer& consumer,
                              const RunOptions& options) override {
    return owner_.pull(target_, device_path, consumer, options);
  }
  CommandResult push_streamed(const std::string& device_path, uint32_t mode, const InputSource& source,
                              const RunOptions& options) override {
    return owner_.push(target_, device_path, mode, source, options);
  }

 private:
  // The owner keeps its views in views_, so a view must not be used after the bridge is gone.
  AdbBridge& owner_;
  const AdbTarget target_;
};

AdbBridge::AdbBridge(std::string adb_program, AdbLimits limits)
    : adb_(std::move(adb_program)),
      limits_(limits),
      pages_(limits.commands),
      long_work_(limits.long_commands) {}

AdbBridge::~AdbBridge() { close(); }

// The budgets close before the two trackers, so that no new work is admitted while running
// processes and transfers are being closed.
void AdbBridge::close() {
  pages_.close();
  long_work_.close();
  children_.close();
  transfers_.close();
}

DeviceBridge& AdbBridge::device(const AdbTarget& target) {
  // Views are never dropped: jobs keep references to them. There is one per
  // device the service has been asked about, a few strings each.
  std::lock_guard lock(views_mutex_);
  // A new target gets an empty pointer here, filled under the same lock, so two threads asking at
  // once share one view. The pointer keeps the view's address steady when the map changes.
  auto& view = views_[target];
  if (!view) view = std::make_unique<View>(*this, target);
  return *view;
}

namespace {

// Carries over only what the process itself needs. The hold, long_work and empty_on_no_match are
// left to the caller, which must have been admitted before it runs the request.
ProcessRequest adb_request(const std::string& adb, const AdbTarget& target, const Words& args,
                           const RunOptions& options, ChildTracker* tracker) {
  ProcessRequest request;
  request.argv = adb_argv(adb, target, args);
  request.input = options.input;
  request.time_limit = saturating_ms(options.time_limit);
  request.output_limit = options.output_limit;
  request.stop = options.stop;
  request.tracker = tracker;
  return request;
}

}  // namespace

CommandResult AdbBridge::run_adb_command(const Words& args, const RunOptions& options) {
  return run(AdbTarget{}, args, options);
}

CommandResult AdbBridge::run_adb_command_streamed(const Words& args,
                                                  const OutputConsumer& consumer,
                                                  const RunOptions& options) {
  return run_streamed(AdbTarget{}, args, consumer, options);
}

bool AdbBridge::is_device_connected() { return has_device(AdbTarget{}); }

std::unique_ptr<SlotHold> AdbBridge::hold_slots(size_t count) {
  // A request for more slots than the budget has could never be met, so it is cut to the budget's
  // size.
  count = std::min(count, pages_.slots());
  // A closed bridge gives a hold tied to no budget rather than a null pointer.
  if (!admit(pages_, limits_.admission_wait, count)) return std::make_unique<SlotHold>();
  // The callback returns the reduced count, the same number that was admitted. It captures this
  // bridge, so a hold must not outlive it.
  return std::make_unique<SlotHold>(&pages_, count, [this, count] { pages_.leave(count); });
}

bool AdbBridge::is_device_connected_under(SlotHold& hold) { return has_device(AdbTarget{}, &hold); }

std::string AdbBridge::run_adb_command_scan(HostCommandLine command_line,
                                            std::chrono::seconds time_limit,
                                            std::stop_token stop) {
  return run_scan(AdbTarget{}, command_line, time_limit, std::move(stop));
}

CommandResult AdbBridge::run(const AdbTarget& target, const Words& args,
                             const RunOptions& options) {
  Admission& budget = options.long_work ? long_work_ : pages_;
  // The budget's address goes along with the hold, because slots held in one budget say nothing
  // about the other.
  SlotHold::Use held(options.hold, &budget);
  std::optional<Admission::Slot> slot;
  // A caller that already holds slots must not queue for another. If it held the whole budget, it
  // would wait for slots that only it can free and end in DeviceBusy.
  if (!held) {
    if (!admit(budget, limits_.admission_wait)) return {kCommandStopped, true, FailureKind::kStopped};
    // Filled only after admit() succeeded here; under a hold it stays empty, so the holder's slots
    // are not given back early.
    slot.emplace(budget);
  }
  return to_command_result(run_process(adb_request(adb_, target, args, options, &children_)),
                           options.empty_on_no_match, options.output_limit);
}

CommandResult AdbBridge::run_streamed(const AdbTarget& target, const Words& args,
                                      const OutputConsumer& consumer,
                                      const RunOptions& options) {
  // Streamed commands draw on the long budget whatever options.long_work says, and options.hold is
  // not consulted.
  if (!admit(long_work_, limits_.admission_wait)) return {kCommandStopped, true, FailureKind::kStopped};
  Admission::Slot slot(long_work_);
  ProcessOutcome outcome =
      run_process_streamed(adb_request(adb_, target, args, options, &children_), consumer);
  CommandResult result = to_command_result(outcome, options.empty_on_no_match,
                                           options.output_limit);
  // A failed result keeps its text, since that is the error message.
  if (!result.failed) result.text.clear();  // the output went to the consumer
  return result;
}

// A closed bridge, a listing that fails or times out, and a device that is not ready all give
// false. A full budget still throws DeviceBusy, so busy is not mistaken for absent.
bool AdbBridge::has_device(const AdbTarget& target, SlotHold* hold) {
  SlotHold::Use held(hold, &pages_);
  std::optional<Admission::Slot> slot;
  if (!held) {
    if (!admit(pages_, limits_.admission_wait)) return false;
    slot.emplace(pages_);
  }
  // The listing is the server's, whatever device is named: ask that server.
  ProcessRequest request;
  request.argv = adb_argv(adb_, AdbTarget{target.server, ""}, {"devices"});
  request.time_limit = kPresenceLimit;
  request.tracker = &children_;
  ProcessOutcome outcome = run_process(request);
  if (outcome.kind != ProcessOutcome::Kind::kExited || outcome.exit_status != 0) return false;
  // Without a named device adb reads ANDROID_SERIAL at every start; so do
  // we, to ask about the same device that the commands will reach.
  return has_ready_device(normalize_line_ends(outcome.out), transport_serial(target, process_env));
}

// Returns plain text, which has no room for a failure flag, so each failure is thrown as
// BridgeError, a closed bridge included.
std::string AdbBridge::run_scan(const AdbTarget& target, HostCommandLine command_line,
                                std::chrono::seconds time_limit, std::stop_token stop) {
  if (!admit(long_work_, limits_.admission_wait)) throw BridgeError("Command stopped");
  Admission::Slot slot(long_work_);
  ProcessRequest request;
  request.argv = {"/bin/sh", "-c", std::string(command_line.text())};
  // The line is fixed at build time and starts plain `adb`; the target
  // reaches that adb through its environment.
  request.env = adb_environment(target);
  request.time_limit = saturating_ms(time_limit);
  request.stop = std::move(stop);
  request.tracker = &children_;
  ProcessOutcome outcome = run_process(request);
  switch (outcome.kind) {
    case ProcessOutcome::Kind::kTimedOut:
      throw BridgeError("Command timed out");
    case ProcessOutcome::Kind::kOverLimit:
      // This request sets no output limit of its own, so the message quotes the default of
      // ProcessRequest.
      throw BridgeError(over_limit_text(request.output_limit));
    case ProcessOutcome::Kind::kStopped:
      throw BridgeError("Command stopped");
    case ProcessOutcome::Kind::kNotFound:
    case ProcessOutcome::Kind::kStartFailed:
      throw BridgeError(outcome.error);
    case ProcessOutcome::Kind::kExited:
      break;
  }
  // There is no empty_on_no_match here: if the line ends in a grep that matches nothing, status 1
  // throws, with stderr as the message.
  if (outcome.exit_status != 0) throw BridgeError(normalize_line_ends(outcome.err));
  return trim(normalize_line_ends(outcome.out));
}

CommandResult AdbBridge::pull_streamed(const std::string& device_path, const OutputConsumer& consumer,
                                       const RunOptions& options) {
  return pull(AdbTarget{}, device_path, consumer, options);
}

CommandResult AdbBridge::push_streamed(const std::string& device_path, uint32_t mode,
                                       const InputSource& source, const RunOptions& options) {
  return push(AdbTarget{}, device_path, mode, source, options);
}

// Only the time limit and the stop token carry over to a transfer; the output limit and the hold
// have no effect there.
SyncOptions AdbBridge::sync_options(const RunOptions& options) {
  SyncOptions sync;
  sync.time_limit = saturating_ms(options.time_limit);
  sync.stop = options.stop;
  // Does for transfers what children_ does for processes: it lets close() reach those still
  // running.
  sync.sockets = &transfers_;
  return sync;
}

CommandResult AdbBridge::pull(const AdbTarget& target, const std::string& device_path,
                              const OutputConsumer& consumer, const RunOptions& options) {
  if (!admit(long_work_, limits_.admission_wait)) return {kCommandStopped, true, FailureKind::kStopped};
  // Held until the transfer returns, so a slow consumer keeps a long-work slot occupied for the
  // whole pull.
  Admission::Slot slot(long_work_);
  return sync_pull(target, device_path, consumer, sync_options(options));
}

CommandResult AdbBridge::push(const AdbTarget& target, const std::string& device_path, uint32_t mode,
                              const InputSource& source, const RunOptions& options) {
  // Pushes share the long budget with pulls, scans and streamed commands, so any of these can make
  // a push wait or throw DeviceBusy.
  if (!admit(long_work_, limits_.admission_wait)) return {kCommandStopped, true, FailureKind::kStopped};
  Admission::Slot slot(long_work_);
  return sync_push(target, device_path, mode, source, sync_options(options));
}

}  // namespace adbdeck
