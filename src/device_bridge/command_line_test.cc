/*
 * Checks word splitting by comparing lists, and quoting by letting real shells read the quoted
 * text. The round trip runs each awkward value through run_process and compares what the shell
 * prints with the original value.
 */
#include "device_bridge/command_line.h"

#include <gtest/gtest.h>

#include "device_bridge/process.h"

namespace adbdeck {
namespace {

TEST(FixedCommand, SplitsAtEveryRunOfWhiteSpace) {
  EXPECT_EQ(fixed_command("shell getprop ro.product.model"),
            (Words{"shell", "getprop", "ro.product.model"}));
  // The pipe sign comes out as an ordinary word, because splitting gives meaning to white space
  // alone.
  EXPECT_EQ(fixed_command("  shell\t dumpsys battery |\n grep level  "),
            (Words{"shell", "dumpsys", "battery", "|", "grep", "level"}));
  // Quotes are the device shell's business, never the host's.
  EXPECT_EQ(fixed_command("shell su -c \"iptables -L\""),
            (Words{"shell", "su", "-c", "\"iptables", "-L\""}));
  EXPECT_TRUE(fixed_command(" \t\n").empty());
}

// The quoted value must come back as exactly one argument with its text
// intact when a real POSIX shell reads it; mksh is what the device runs.
class QuoteRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(QuoteRoundTrip, ShellReadsExactlyOneWordWithTheValue) {
  const std::string& value = GetParam();
  for (const char* shell : {"/bin/sh", "/usr/bin/mksh"}) {
    // A shell that is not installed on the host is skipped.
    if (access(shell, X_OK) != 0) continue;
    // Prints the argument count before and after set, with the value between them, so it's gives
    // 0|it's|1. A value that broke into several words would raise the last count, and printf would
    // join the pieces without their spaces. The -- keeps a value such as -rf from being taken as
    // options of set.
    std::string script = "printf '%s|' \"$#\"; printf '%s' " + quote_for_device_shell(value) +
                         " ; set -- " + quote_for_device_shell(value) + "; printf '|%s' \"$#\"";
    ProcessRequest request;
    request.argv = {shell, "-c", script};
    request.time_limit = std::chrono::seconds(5);
    ProcessOutcome r = run_process(request);
    ASSERT_EQ(r.kind, ProcessOutcome::Kind::kExited) << shell;
    EXPECT_EQ(r.out, "0|" + value + "|1") << shell << " with " << script;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AwkwardValues, QuoteRoundTrip,
    ::testing::Values("", "plain", "two words", "it's", "''", "a'b'c", "\"double\"",
                      "$(reboot)", "`id`", "a;b", "a|b&&c", "line\nbreak", "\\", "$HOME",
                      "-rf", "*", "tab\there", "ünïcödé name.jpg", "'; rm -rf / #"));

TEST(Quote, EmptyValueIsAnEmptyWord) { EXPECT_EQ(quote_for_device_shell(""), "''"); }

TEST(DeviceShellCommand, KeepsTheLineWhole) {
  EXPECT_EQ(device_shell_command("ls -la '/sdcard/My Files'"),
            (Words{"shell", "ls -la '/sdcard/My Files'"}));
}

}  // namespace
}  // namespace adbdeck
