/*
 * Checks the maintenance functions against a ScriptedBridge, which is given an answer for a
 * command text and records the calls and their options. The action cases run from one table, each
 * on a fresh bridge, and compare status, body and the exact list of commands. The update lookup
 * and the patch age get a fixed day in place of the current one, so the expected day counts hold
 * whenever the tests run.
 */
#include "overview/maintenance.h"

#include <gtest/gtest.h>

#include <optional>

#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

// Which of the bridge's runs were marked filtered, in order.
std::vector<bool> filtered(const ScriptedBridge& bridge) {
  std::vector<bool> marks;
  for (const RunOptions& options : bridge.run_options()) marks.push_back(options.empty_on_no_match);
  return marks;
}

TEST(Maintenance, ActionsReportWhatTheDeviceDid) {
  // The commands are spelled out here instead of taken from the header's constants, so a changed
  // constant makes the test fail.
  constexpr const char* kClear = "shell pm clear com.android.browser";
  constexpr const char* kBrowser = "shell pm list packages com.android.browser";
  struct Case {
    const char* what;
    // Both actions have the same signature, so a plain function pointer lets one loop run them.
    JsonAnswer (*action)(DeviceBridge&);
    const char* command;
    CommandResult result;
    std::optional<CommandResult> browser_listing;  // asked only after a failed clear
    int status;
    nlohmann::ordered_json body;
  };
  // The rows with a browser listing cover the ways a failed clear can end: browser absent, browser
  // present, and the listing failing too. The absent case lists only com.android.browser.provider,
  // which a test for part of a name would wrongly accept.
  const Case cases[] = {
      {"repair done", repair_permissions, "shell pm reset-permissions", {"", false}, std::nullopt, 200,
       {{"message", "Permissions repaired successfully"}}},
      {"repair without a device", repair_permissions, "shell pm reset-permissions",
       {"Error: adb: no devices/emulators found\n", true}, std::nullopt, 400,
       {{"success", false}, {"error", "Error: adb: no devices/emulators found\n"}}},
      {"clear done", clear_cache, kClear, {"Success\n", false}, std::nullopt, 200,
       {{"message", "Cache cleared successfully"}}},
      // pm prints only "Failed" for a package the phone does not have.
      {"no stock browser", clear_cache, kClear, {"Error: Failed\n", true},
       CommandResult{"package:com.android.browser.provider\n", false}, 400,
       {{"success", false},
        {"error", "The stock browser (com.android.browser) is not installed on this phone, so there is "
                  "no browser data to clear"},
        {"not_installed", true}}},
      {"installed, clearing failed", clear_cache, kClear, {"Error: Failed\n", true},
       CommandResult{"package:com.android.browser\n", false}, 400,
       {{"success", false}, {"error", "Error: Failed\n"}}},
      {"time limit", clear_cache, kClear, {"Error: Command timed out", true},
       CommandResult{"Error: Command timed out", true}, 400,
       {{"success", false}, {"error", "Error: Command timed out"}}},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.answer(c.command, c.result);
    // A row without a listing expects exactly one command, so a successful clear or any repair
    // that also asked for the package list would fail here.
    std::vector<std::string> calls{c.command};
    if (c.browser_listing) {
      bridge.answer(kBrowser, *c.browser_listing);
      calls.push_back(kBrowser);
    }
    JsonAnswer a = c.action(bridge);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    EXPECT_EQ(bridge.calls(), calls) << c.what;
  }
}

TEST(Maintenance, SystemUpdatesIsAFilteredLookup) {
  ScriptedBridge bridge;
  // An updated settings package: its factory copy repeats the lines.
  bridge.answer("shell dumpsys package com.android.settings | grep version",
                "    versionCode=34 minSdk=34 targetSdk=34\n    versionName=14\n"
                "    versionCode=33 minSdk=33 targetSdk=33\n    versionName=13\n");
  bridge.answer("shell getprop ro.build.version.release; getprop ro.build.version.security_patch",
                "14\n2024-01-05\n");
  using namespace std::chrono;
  // From 5 January to 5 March 2024 is 26 days to the end of January, 29 in February and 5 in
  // March: 60.
  JsonAnswer a = system_updates(bridge, sys_days{2024y / March / 5});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, (nlohmann::ordered_json{
                        {"update_status", "versionCode=34 minSdk=34 targetSdk=34\n    versionName=14\n"
                                          "    versionCode=33 minSdk=33 targetSdk=33\n    versionName=13"},
                        {"android_version", "14"},
                        {"security_patch", "2024-01-05"},
                        {"patch_age_days", 60}}));
  // The grep runs first with the no-match option, and the version facts follow without it, so the
  // order of the two marks matters.
  EXPECT_EQ(filtered(bridge), (std::vector<bool>{true, false}));

  // Facts the phone cannot give leave their members empty.
  bridge.answer("shell getprop ro.build.version.release; getprop ro.build.version.security_patch",
                CommandResult{"Error: closed\n", true});
  // The failure text must not turn up as a version, and with no patch level there is no age to
  // give.
  a = system_updates(bridge, sys_days{2024y / March / 5});
  EXPECT_EQ(a.body["android_version"], "");
  EXPECT_EQ(a.body["patch_age_days"], nullptr);
}

TEST(Maintenance, PatchAge) {
  using namespace std::chrono;
  const sys_days today{2024y / March / 1};
  EXPECT_EQ(patch_age_days("2024-02-01", today), 29);  // a leap year's February
  // The span takes in 29 February 2024, hence 366, and the trailing newline is trimmed before the
  // length test.
  EXPECT_EQ(patch_age_days("2023-03-01\n", today), 366);
  EXPECT_EQ(patch_age_days("2024-03-01", today), 0);
  // "2024-2-011" has ten characters like a real date but a digit where the second dash belongs.
  // "2024-02-30" passes the shape test and fails only as a calendar day.
  for (const char* bad : {"", "2024-02", "2024-02-30", "2024/02/01", "20x4-02-01", "2024-2-011"})
    EXPECT_EQ(patch_age_days(bad, today), std::nullopt) << bad;
}

}  // namespace
}  // namespace adbdeck
