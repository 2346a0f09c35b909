// Many device questions in one adb start. Each adb start costs tens of
// milliseconds, so features that ask the device one thing per file or per
// package send one shell script to the device's `sh` on standard input and
// read each answer back from its own framed section of the output.
//
// Framing: the section's output is preceded by the line "TOKEN B i" and
// followed by a line feed and the line "TOKEN E i STATUS" (STATUS: the exit
// status of the section's last command). TOKEN is drawn from the kernel's
// random source for each run, after every value in the script is fixed, and
// the script spells it only through a shell variable: nothing the device
// prints (a file name, a dump, an echo of the script) can hold a frame line,
// so no output can forge, move or close another section.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_bridge/bridge.h"

namespace adbdeck {

// The adb words that run a script given on standard input: a shell of its
// own (not a login shell, whose start-up files may print).
inline const Words kScriptOnStdin{"shell", "sh"};

// A fresh frame token: "adbdeck-" and 32 hex digits.
std::string new_frame_token();

struct ScriptSection {
  int status = 0;    // exit status of the section's last command
  std::string text;  // its standard output exactly as printed
};
// One per section, in order; nullopt where the section's frame did not
// arrive whole (a cut-short run), and for every section after it.
using ScriptSections = std::vector<std::optional<ScriptSection>>;

// The script: each section's commands run in turn, as a group whose
// standard input is /dev/null (the script itself is on standard input and
// must not be eaten by a command). Standard error is the caller's to
// redirect; what a section prints there is not part of its text.
std::string frame_device_script(const std::vector<std::string>& sections, std::string_view token);

// Reads the sections back from the run's output.
ScriptSections split_framed_output(std::string_view output, std::string_view token, size_t count);

struct ScriptRun {
  CommandResult run;        // the adb run; a failed run has no sections
  ScriptSections sections;  // always one entry per section
  // True when every section arrived.
  bool complete() const;
};

// Runs the sections in one `adb shell sh`. `token` is for tests; empty
// draws a fresh one. An empty list runs nothing. Throws DeviceBusy as the
// bridge does.
ScriptRun run_device_script(DeviceBridge& bridge, const std::vector<std::string>& sections,
                            const RunOptions& options = {}, std::string token = {});

}  // namespace adbdeck
