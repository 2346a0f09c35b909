/*
 * Finds out how the device shell can reach root, then wraps a command line to suit. A probe's
 * output is parsed into a route, the route decides the su syntax around the line, and the result
 * is sorted into ran, denied, no root or probe failed. The probe has to come first, because the
 * wrapping depends on its route. No state is kept here between calls.
 */
#include "device_bridge/root_command.h"

#include <charconv>

#include "base/text.h"
#include "device_bridge/command_line.h"

namespace adbdeck {
namespace {

// Exit statuses of a shell that could not run su at all.
constexpr int kCannotExecute = 126;
constexpr int kNotFound = 127;
// Magisk's su exits with EACCES when the shell is refused.
constexpr int kManagerRefused = 13;

// Replaces the wording but keeps the cause's failure kind and exit status, so callers can still
// tell failures apart.
CommandResult failure_text(std::string text, const CommandResult& cause) {
  return {"Error: " + std::move(text), true, cause.failure, cause.exit_status};
}

// Lets a failure's text be wrapped in another one without "Error: " appearing twice.
std::string_view without_error_prefix(std::string_view text) {
  constexpr std::string_view kPrefix = "Error: ";
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  return text;
}

bool is_refusal(const CommandResult& r) {
  if (r.failed && r.failure != FailureKind::kExitStatus) return false;
  if (r.failed && r.exit_status == kManagerRefused) return true;
  // Without adb's shell protocol the status is lost and the refusal arrives
  // as the only output.
  std::string_view said = r.failed ? without_error_prefix(r.text) : std::string_view(r.text);
  // The whole trimmed output has to match. A command that prints "cat: x: Permission denied" ran
  // as root and is no refusal.
  return trim(said) == "Permission denied";
}

}  // namespace

RootProbe parse_root_probe(const CommandResult& result) {
  RootProbe probe;
  if (result.failed) {
    probe.failure = result;
    return probe;
  }
  std::string text = trim(result.text);
  size_t first_end = text.find('\n');
  // Searched from the end, because su's own answer stands before the status.
  // "2000\n27.0:MAGISKSU\nsu=0" gives uid 2000, the answer 27.0:MAGISKSU and status 0, hence
  // kManagerSu.
  size_t status_at = text.rfind("\nsu=");
  if (first_end == std::string::npos || status_at == std::string::npos) {
    probe.failure = CommandResult{"Error: The phone gave an unexpected answer to the root probe: " + text,
                                  true};
    return probe;
  }
  std::string uid = trim(std::string_view(text).substr(0, first_end));
  // When su printed nothing, as in "2000\nsu=1", both positions are 4. The length would then wrap
  // below zero and take in the status line, so the answer stays empty.
  if (status_at > first_end) probe.su_answer = trim(std::string_view(text).substr(first_end + 1, status_at - first_end - 1));
  int status = -1;
  std::string_view status_text = std::string_view(text).substr(status_at + 4);
  std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);

  // The order matters: a shell that is root already needs no su, whatever su answered.
  if (uid == "0") {
    probe.route = RootRoute::kShellIsRoot;
  } else if (status == kNotFound || status == kCannotExecute ||
             probe.su_answer.find("not found") != std::string::npos) {
    probe.route = RootRoute::kNone;
  } else if (status == 0) {
    probe.route = RootRoute::kManagerSu;
  } else {
    // An su that refuses -v ("su: invalid uid/gid '-v'") reads its first
    // argument as the user to become: AOSP's grammar.
    probe.route = RootRoute::kAospSu;
  }
  return probe;
}

RootProbe probe_root(DeviceBridge& bridge, const RunOptions& options) {
  RunOptions probe;
  // Only these two carry over; the other options belong to the command itself and keep their
  // defaults for the probe.
  probe.hold = options.hold;
  probe.stop = options.stop;
  return parse_root_probe(bridge.run_adb_command(fixed_command(kRootProbeCommand), probe));
}

Words root_command(RootRoute route, std::string_view device_line) {
  std::string line(device_line);
  switch (route) {
    case RootRoute::kShellIsRoot:
      return device_shell_command(line);
    case RootRoute::kManagerSu:
      // The line is quoted as a whole so that the device shell hands it to su as one argument.
      return device_shell_command("su -c " + quote_for_device_shell(line));
    case RootRoute::kAospSu:
      // Here su takes a user and a command, so an explicit sh has to interpret the line.
      return device_shell_command("su 0 sh -c " + quote_for_device_shell(line));
    case RootRoute::kNone:
      break;
  }
  throw std::logic_error("no root route to run a command by");
}

RootRun run_as_root(DeviceBridge& bridge, const RootProbe& probe, std::string_view device_line,
                    const RunOptions& options) {
  using Outcome = RootRun::Outcome;
  // Checked before the route, because a failed probe leaves the route at kNone and would pass for
  // a phone without root.
  if (probe.failure) {
    return {Outcome::kProbeFailed, probe.route,
            failure_text("Could not ask the phone about root access: " +
                             std::string(without_error_prefix(probe.failure->text)),
                         *probe.failure)};
  }
  if (probe.route == RootRoute::kNone) {
    std::string answer = probe.su_answer.empty() ? "no su" : probe.su_answer;
    return {Outcome::kNoRoot, probe.route,
            failure_text("The phone offers the shell no root access (su): " + answer, {})};
  }
  CommandResult r = bridge.run_adb_command(root_command(probe.route, device_line), options);
  // Only a root manager can refuse. By the other routes the same output is the command's own and
  // is returned as such.
  if (probe.route == RootRoute::kManagerSu && is_refusal(r))
    return {Outcome::kDenied, probe.route, failure_text(kRootDenied, r)};
  return {Outcome::kRan, probe.route, std::move(r)};
}

RootRun run_as_root(DeviceBridge& bridge, std::string_view device_line, const RunOptions& options) {
  return run_as_root(bridge, probe_root(bridge, options), device_line, options);
}

}  // namespace adbdeck
