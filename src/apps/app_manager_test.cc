#include "apps/app_manager.h"

#include <gtest/gtest.h>

#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

using Calls = std::vector<std::string>;
constexpr const char* kRemove = "shell pm uninstall 'com.x.y'";
constexpr const char* kRemoveForUser = "shell pm uninstall -k --user 0 'com.x.y'";

TEST(RemoveApp, TwoStepFallback) {
  struct Case {
    const char* what;
    CommandResult first;
    std::optional<CommandResult> second;
    int status;
    nlohmann::ordered_json body;
    Calls calls;
  };
  const Case cases[] = {
      {"removed at once: no second command", {"Success\n", false}, std::nullopt, 200,
       {{"success", true}, {"result", "Success"}}, {kRemove}},
      {"system app: removed for the user", {"Error: ", true}, CommandResult{"Success\n", false}, 200,
       {{"success", true}, {"result", "Success"}}, {kRemove, kRemoveForUser}},
      {"neither: the user-0 text", {"Failure [DELETE_FAILED_INTERNAL_ERROR]\n", false},
       CommandResult{"Failure [not installed for 0]\n", false}, 400,
       {{"success", false}, {"error", "Failure [not installed for 0]"}}, {kRemove, kRemoveForUser}},
      {"no device", {"Error: adb: no devices/emulators found\n", true},
       CommandResult{"Error: adb: no devices/emulators found\n", true}, 400,
       {{"success", false}, {"error", "Error: adb: no devices/emulators found"}}, {kRemove, kRemoveForUser}},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.answer(kRemove, c.first);
    if (c.second) bridge.answer(kRemoveForUser, *c.second);
    JsonAnswer a = remove_app(bridge, "com.x.y");
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    EXPECT_EQ(bridge.calls(), c.calls) << c.what;
  }
}

TEST(RemoveApp, NamesRefusedBeforeTheDevice) {
  ScriptedBridge bridge;
  EXPECT_EQ(remove_app(bridge, "").body, (nlohmann::ordered_json{{"error", "Package name is required"}}));
  EXPECT_EQ(remove_app(bridge, "-k").status, 400);
  EXPECT_EQ(restore_app(bridge, "a.b c").status, 400);
  EXPECT_TRUE(bridge.calls().empty());
}

TEST(ListApps, BothListingsParsed) {
  ScriptedBridge bridge;
  bridge.answer("shell pm list packages -s", "package:android\npackage:com.android.settings\n");
  bridge.answer("shell pm list packages -3",
                "WARNING: linker: unused DT entry\npackage:com.example.notes\n\n");
  AppLists lists = list_apps(bridge);
  EXPECT_EQ(to_json(lists), (nlohmann::ordered_json{{"system_apps", {"android", "com.android.settings"}},
                                            {"user_apps", {"com.example.notes"}}}));
  bridge.answer("shell pm list packages -3", CommandResult{"Error: closed\n", true});
  EXPECT_TRUE(list_apps(bridge).user_apps.empty());
}

TEST(AppManagerPage, ValuesFromTheCutListings) {
  ScriptedBridge bridge;
  bridge.answer("shell pm list packages -s | cut -d\":\" -f2", "android\ncom.android.settings\n");
  bridge.answer("shell pm list packages -3 | cut -d\":\" -f2", " com.example.notes \n");
  AppManagerPage page = app_manager_page(bridge);
  EXPECT_EQ(page.system_apps, (std::vector<std::string>{"android", "com.android.settings"}));
  EXPECT_EQ(page.user_apps, (std::vector<std::string>{"com.example.notes"}));
  EXPECT_EQ(page.output_packages, "android\ncom.android.settings\n\n com.example.notes \n");
}

TEST(RemovedForUser, KnownButNotInstalled) {
  ScriptedBridge bridge;
  bridge.answer("shell pm list packages -u",
                "package:android\npackage:com.facebook.appmanager\npackage:com.example.notes\n"
                "package:com.samsung.android.bixby.agent\n");
  bridge.answer("shell pm list packages", "package:android\npackage:com.example.notes\n");
  JsonAnswer a = removed_apps_answer(bridge);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, (nlohmann::ordered_json{{"removed_apps", {"com.facebook.appmanager", "com.samsung.android.bixby.agent"}}}));

  // A failed installed list must not make every package look removed.
  bridge.answer("shell pm list packages", CommandResult{"Error: device offline\n", true});
  a = removed_apps_answer(bridge);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, (nlohmann::ordered_json{{"error", "Error: device offline\n"}}));
}

TEST(RestoreApp, AnswersAsRemovalDoes) {
  constexpr const char* kRestore = "shell cmd package install-existing 'com.x.y'";
  ScriptedBridge bridge;
  bridge.answer(kRestore, "Package com.x.y installed for user: 0\n");
  EXPECT_EQ(restore_app(bridge, "com.x.y").body,
            (nlohmann::ordered_json{{"success", true}, {"result", "Package com.x.y installed for user: 0"}}));
  bridge.answer(kRestore, CommandResult{"Error: \n", true});
  JsonAnswer a = restore_app(bridge, "com.x.y");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, (nlohmann::ordered_json{{"success", false}, {"error", "Error:"}}));
}

}  // namespace
}  // namespace adbdeck
