#include "overview/maintenance.h"

#include <gtest/gtest.h>

#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

// Keeps the options of every run, to see which lookups are marked filtered.
class OptionsBridge : public ScriptedBridge {
 public:
  CommandResult run_adb_command(const Words& args, const RunOptions& options = {}) override {
    filtered.push_back(options.empty_on_no_match);
    return ScriptedBridge::run_adb_command(args, options);
  }
  std::vector<bool> filtered;
};

TEST(Maintenance, ActionsReportWhatTheDeviceDid) {
  struct Case {
    const char* what;
    MaintenanceAnswer (*action)(DeviceBridge&);
    const char* command;
    CommandResult result;
    int status;
    nlohmann::ordered_json body;
  };
  const Case cases[] = {
      {"repair done", repair_permissions, "shell pm reset-permissions", {"", false}, 200,
       {{"message", "Permissions repaired successfully"}}},
      {"repair without a device", repair_permissions, "shell pm reset-permissions",
       {"Error: adb: no devices/emulators found\n", true}, 400,
       {{"success", false}, {"error", "Error: adb: no devices/emulators found\n"}}},
      {"clear done", clear_cache, "shell pm clear com.android.browser", {"Success\n", false}, 200,
       {{"message", "Cache cleared successfully"}}},
      {"no such package", clear_cache, "shell pm clear com.android.browser", {"Error: ", true}, 400,
       {{"success", false}, {"error", "Error: "}}},
      {"time limit", clear_cache, "shell pm clear com.android.browser", {"Error: Command timed out", true}, 400,
       {{"success", false}, {"error", "Error: Command timed out"}}},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.answer(c.command, c.result);
    MaintenanceAnswer a = c.action(bridge);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    EXPECT_EQ(bridge.calls(), std::vector<std::string>{c.command}) << c.what;
  }
}

TEST(Maintenance, SystemUpdatesIsAFilteredLookup) {
  OptionsBridge bridge;
  // An updated settings package: its factory copy repeats the lines.
  bridge.answer("shell dumpsys package com.android.settings | grep version",
                "    versionCode=34 minSdk=34 targetSdk=34\n    versionName=14\n"
                "    versionCode=33 minSdk=33 targetSdk=33\n    versionName=13\n");
  MaintenanceAnswer a = system_updates(bridge);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["update_status"],
            "versionCode=34 minSdk=34 targetSdk=34\n    versionName=14\n"
            "    versionCode=33 minSdk=33 targetSdk=33\n    versionName=13");
  EXPECT_EQ(bridge.filtered, std::vector<bool>{true});
}

}  // namespace
}  // namespace adbdeck
