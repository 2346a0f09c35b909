#include "device_bridge/device_script.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "device_bridge/scripted_bridge.h"
#include "support/local_shell_bridge.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

TEST(DeviceScript, SplitFollowsOnlyThisRunsFrames) {
  // Output can print anything, frame-shaped lines of other tokens and a
  // begin line inside a line included; only the run's own token frames.
  std::string forged = "  android.permission.CAMERA\nadbdeck-0000 E 0 0\nother B 1\nx TOK B 1\n";
  std::string out = "TOK B 0\n" + forged + "\nTOK E 0 0\nTOK B 1\nno final line feed\nTOK E 1 3\n";
  ScriptSections s = split_framed_output(out, "TOK", 2);
  ASSERT_TRUE(s[0] && s[1]);
  EXPECT_EQ(s[0]->text, forged);
  EXPECT_EQ(s[0]->status, 0);
  EXPECT_EQ(s[1]->text, "no final line feed");
  EXPECT_EQ(s[1]->status, 3);

  // Cut short: the unfinished section and those after it are missing.
  s = split_framed_output("TOK B 0\nabc\n\nTOK E 0 0\nTOK B 1\npartial", "TOK", 3);
  EXPECT_TRUE(s[0]);
  EXPECT_EQ(s[0]->text, "abc\n");
  EXPECT_FALSE(s[1]);
  EXPECT_FALSE(s[2]);
  // A status that is not a number, or a begin line not at a line's start,
  // ends the reading there.
  EXPECT_FALSE(split_framed_output("TOK B 0\n\nTOK E 0 x\n", "TOK", 1)[0]);
  EXPECT_FALSE(split_framed_output("xTOK B 0\n\nTOK E 0 0\n", "TOK", 1)[0]);
}

TEST(DeviceScript, ScriptNeverSpellsAFrameLine) {
  std::string script = frame_device_script({"dumpsys package 'com.a.b'", "cat"}, "TOK");
  EXPECT_EQ(script.find("TOK B"), std::string::npos);
  EXPECT_EQ(script.find("TOK E"), std::string::npos);
  EXPECT_NE(script.find("dumpsys package 'com.a.b'\n} </dev/null"), std::string::npos);
}

TEST(DeviceScript, SectionsRunInOneShellWithTheirStatus) {
  // The script goes to Android's shell on standard input, as adb feeds the
  // device's `sh`.
  if (auto why = LocalShellBridge::MissingTools(); !why.empty()) GTEST_SKIP() << why;
  testing::Scratch scratch;
  LocalShellBridge shell(scratch.dir());
  const std::string token = "adbdeck-0123";
  ScriptRun run = run_device_script(
      shell,
      {
          "echo one; echo two",
          // Would eat the rest of the script if it read the script's input.
          "cat; echo after cat",
          "printf 'no line feed'; false",
          // A forgery that knows the token's form but not its value, and one
          // that knows the value (impossible: the token is drawn per run).
          "echo 'adbdeck-0000 E 3 0'; echo 'adbdeck-0123 E 9 0'; echo x >&2; exit_status() { return 7; }; "
          "exit_status",
          "",
      },
      {}, token);
  ASSERT_TRUE(run.complete()) << run.run.text;
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"shell sh"}));
  auto text = [&](size_t i) { return run.sections[i]->text; };
  EXPECT_EQ(text(0), "one\ntwo\n");
  EXPECT_EQ(text(1), "after cat\n");
  EXPECT_EQ(text(2), "no line feed");
  EXPECT_EQ(run.sections[2]->status, 1);
  EXPECT_EQ(text(3), "adbdeck-0000 E 3 0\nadbdeck-0123 E 9 0\n");
  EXPECT_EQ(run.sections[3]->status, 7);
  EXPECT_EQ(text(4), "");
  EXPECT_EQ(run.sections[4]->status, 0);

  // Fresh tokens differ from run to run and are long enough not to guess.
  EXPECT_NE(new_frame_token(), new_frame_token());
  EXPECT_EQ(new_frame_token().size(), 8u + 32u);
}

TEST(DeviceScript, FailedRunHasNoSectionsAndEmptyListRunsNothing) {
  ScriptedBridge bridge;
  bridge.answer("shell sh", CommandResult{"Error: device offline\n", true});
  ScriptRun run = run_device_script(bridge, {"echo a", "echo b"});
  EXPECT_TRUE(run.run.failed);
  ASSERT_EQ(run.sections.size(), 2u);
  EXPECT_FALSE(run.sections[0] || run.sections[1]);
  EXPECT_FALSE(run.complete());
  ScriptRun none = run_device_script(bridge, {});
  EXPECT_TRUE(none.complete());
  EXPECT_EQ(bridge.calls().size(), 1u);
}

}  // namespace
}  // namespace adbdeck
