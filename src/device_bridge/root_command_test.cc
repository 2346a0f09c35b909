/*
 * Checks how a shell command line is run as root on phones that grant root in different ways. Each
 * run first sends one probe, whose printed answer settles which form the command takes, or that
 * none is sent. A scripted bridge plays the phone: it answers by the argument words joined with
 * blanks and records every call, so both the result and the exact commands sent can be compared.
 * The joined form hides where one word ends, so the last test looks at the words themselves.
 */
#include "device_bridge/root_command.h"

#include <gtest/gtest.h>

#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

// The closing echo puts su's exit status into the text, so it can be read even where adb passes
// none on; 2>&1 keeps su's own error message, which the no-root result quotes.
constexpr const char* kProbe = "shell id -u; su -v </dev/null 2>&1; echo su=$?";
constexpr const char* kRules = "Chain INPUT (policy ACCEPT)\ntarget     prot opt source               destination\n";

// Each phone as its probe and its one command print them.
TEST(RunAsRoot, EveryKindOfRootedPhone) {
  using Outcome = RootRun::Outcome;
  struct Case {
    const char* phone;
    // User id, su's output, su's status: 0 runs the line bare whatever su said, 2000 with su=0
    // takes su -c, su=1 takes su 0 sh -c, and su=127 sends nothing.
    const char* probe;
    const char* command;  // the words the command must run as ("" for none)
    CommandResult answer;
    Outcome outcome;
    const char* text;
  } cases[] = {
      {"adb root on a userdebug build", "0\nsu: invalid uid/gid '-v'\nsu=1\n", "shell iptables -L",
       {kRules, false}, Outcome::kRan, kRules},
      {"Magisk", "2000\n27.0:MAGISKSU\nsu=0\n", "shell su -c 'iptables -L'", {kRules, false},
       Outcome::kRan, kRules},
      {"KernelSU", "2000\n1.0.1:KernelSU\nsu=0\n", "shell su -c 'iptables -L'", {kRules, false},
       Outcome::kRan, kRules},
      {"AOSP su of a userdebug build", "2000\nsu: invalid uid/gid '-v'\nsu=1\n",
       "shell su 0 sh -c 'iptables -L'", {kRules, false}, Outcome::kRan, kRules},
      {"Magisk refusing the shell", "2000\n27.0:MAGISKSU\nsu=0\n", "shell su -c 'iptables -L'",
       {"Error: Permission denied\n", true, FailureKind::kExitStatus, 13}, Outcome::kDenied,
       "Error: Root access was denied on the phone: allow the shell in your root manager and retry"},
      {"Magisk refusing, behind an adb without exit statuses", "2000\n27.0:MAGISKSU\nsu=0\n",
       "shell su -c 'iptables -L'", {"Permission denied\n", false}, Outcome::kDenied,
       "Error: Root access was denied on the phone: allow the shell in your root manager and retry"},
      {"root granted, the command itself failing", "2000\n27.0:MAGISKSU\nsu=0\n",
       "shell su -c 'iptables -L'",
       {"Error: iptables: No chain/target/match by that name.\n", true, FailureKind::kExitStatus, 1},
       Outcome::kRan, "Error: iptables: No chain/target/match by that name.\n"},
      {"no su", "2000\n/system/bin/sh: su: inaccessible or not found\nsu=127\n", "", {},
       Outcome::kNoRoot,
       "Error: The phone offers the shell no root access (su): /system/bin/sh: su: inaccessible or "
       "not found"},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.answer(kProbe, c.probe);
    if (*c.command) bridge.answer(c.command, c.answer);
    RootRun run = run_as_root(bridge, "iptables -L");
    EXPECT_EQ(run.outcome, c.outcome) << c.phone;
    EXPECT_EQ(run.result.text, c.text) << c.phone;
    // A refusal counts as failed even when adb reported success, as in the row without exit
    // statuses; a command that ran keeps its own flag.
    EXPECT_EQ(run.result.failed, c.outcome != Outcome::kRan || c.answer.failed) << c.phone;
    std::vector<std::string> calls{kProbe};
    if (*c.command) calls.push_back(c.command);
    EXPECT_EQ(bridge.calls(), calls) << c.phone;
  }
}

TEST(RunAsRoot, ThePhoneCannotBeAsked) {
  ScriptedBridge bridge;
  bridge.answer(kProbe, CommandResult{"Error: adb: device offline\n", true});
  RootRun run = run_as_root(bridge, "iptables -L");
  EXPECT_EQ(run.outcome, RootRun::Outcome::kProbeFailed);
  EXPECT_EQ(run.result.text, "Error: Could not ask the phone about root access: adb: device offline\n");
  // After a failed probe the command itself is never tried.
  EXPECT_EQ(bridge.calls().size(), 1u);
}

TEST(RunAsRoot, TheLineReachesSuAsOneWord) {
  // A line with its own quoted values stays one argument of su, and of sh.
  const std::string line = "iptables -A INPUT -s '10.0.0.1' -j DROP";
  // Each inner quote becomes '\'', which closes the quoting, adds a literal quote and opens it
  // again.
  EXPECT_EQ(root_command(RootRoute::kManagerSu, line),
            (Words{"shell", "su -c 'iptables -A INPUT -s '\\''10.0.0.1'\\'' -j DROP'"}));
  EXPECT_EQ(root_command(RootRoute::kAospSu, line),
            (Words{"shell", "su 0 sh -c 'iptables -A INPUT -s '\\''10.0.0.1'\\'' -j DROP'"}));
  EXPECT_EQ(root_command(RootRoute::kShellIsRoot, line), (Words{"shell", line}));
  EXPECT_THROW(root_command(RootRoute::kNone, line), std::logic_error);
}

}  // namespace
}  // namespace adbdeck
