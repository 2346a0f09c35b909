// Running a device command as root, on every kind of rooted phone. Phones
// differ in how the shell reaches root:
//   - the shell is root already (`adb root` on a userdebug or eng build);
//   - a root manager's su (Magisk, KernelSU, SuperSU) takes `su -c LINE`
//     and names itself on `su -v` ("27.0:MAGISKSU");
//   - AOSP's own su of userdebug builds (/system/xbin/su) takes
//     `su [WHO [COMMAND...]]` and refuses -c ("su: invalid uid/gid '-c'");
//   - none at all (a production build without a root manager).
// A root manager may also refuse: Magisk prints "Permission denied" and
// exits 13 when the prompt on the phone is refused or left unanswered.
// Nothing is remembered between calls: the phone may be rooted, re-flashed
// or swapped between two requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device_bridge/bridge.h"

namespace adbdeck {

// One adb start asks all of it: the shell's uid, then su's answer to -v and
// its exit status.
inline constexpr const char* kRootProbeCommand = "shell id -u; su -v </dev/null 2>&1; echo su=$?";

enum class RootRoute {
  kShellIsRoot,  // run the line as it is
  kManagerSu,    // su -c LINE
  kAospSu,       // su 0 sh -c LINE
  kNone,         // no su the shell can run
};

struct RootProbe {
  RootRoute route = RootRoute::kNone;
  std::string su_answer;                 // what `su -v` printed, trimmed
  std::optional<CommandResult> failure;  // the probe itself failed (device gone)
};

// The probe's output read (pure; `result` is the run of kRootProbeCommand).
RootProbe parse_root_probe(const CommandResult& result);
// `options` as for the command the probe precedes: its slots and stop
// request apply to the probe too.
RootProbe probe_root(DeviceBridge& bridge, const RunOptions& options = {});

// The adb words that run `device_line` (a device shell line whose values
// are already quoted) as root by `route`; `route` must not be kNone.
Words root_command(RootRoute route, std::string_view device_line);

struct RootRun {
  enum class Outcome {
    kRan,          // the command ran as root; `result` is its own
    kDenied,       // the root manager refused the shell
    kNoRoot,       // the phone offers the shell no su
    kProbeFailed,  // the phone could not be asked (its failure in `result`)
  };
  Outcome outcome = Outcome::kRan;
  RootRoute route = RootRoute::kNone;
  // kRan: the command's result. Otherwise a failure whose text says, in the
  // operator's words, what happened ("Error: " first, as every failure).
  CommandResult result;
};

inline constexpr const char* kRootDenied =
    "Root access was denied on the phone: allow the shell in your root manager and retry";

// Runs `device_line` as root by what `probe` found.
RootRun run_as_root(DeviceBridge& bridge, const RootProbe& probe, std::string_view device_line,
                    const RunOptions& options = {});
// Probes, then runs.
RootRun run_as_root(DeviceBridge& bridge, std::string_view device_line,
                    const RunOptions& options = {});

}  // namespace adbdeck
