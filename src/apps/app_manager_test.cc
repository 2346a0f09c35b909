/*
 * Runs both package list readers on scripted answers: list_apps strips the `package:` prefix
 * itself, while app_manager_page takes names the device has already cut and keeps the raw text
 * beside them.
 */
#include "apps/app_manager.h"

#include <gtest/gtest.h>

#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

TEST(ListApps, BothListingsParsed) {
  ScriptedBridge bridge;
  bridge.answer("shell pm list packages -s", "package:android\npackage:com.android.settings\n");
  // The linker warning and the blank line name no package and must leave no entry.
  bridge.answer("shell pm list packages -3",
                "WARNING: linker: unused DT entry\npackage:com.example.notes\n\n");
  AppLists lists = list_apps(bridge);
  EXPECT_EQ(to_json(lists), (nlohmann::ordered_json{{"system_apps", {"android", "com.android.settings"}},
                                            {"user_apps", {"com.example.notes"}}}));
  // The error text of a failed listing must not be taken for a name.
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
  // The blank line is the system text's own line feed followed by the joining one.
  EXPECT_EQ(page.output_packages, "android\ncom.android.settings\n\n com.example.notes \n");
}

}  // namespace
}  // namespace adbdeck
