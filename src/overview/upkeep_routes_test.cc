// The maintenance routes through the real HTTP layer with a scripted device.
#include "overview/upkeep_routes.h"

#include <gtest/gtest.h>

#include "service/http_io.h"
#include "service/test_server.h"

namespace adbdeck {
namespace {

const std::filesystem::path kAppDir = ADBDECK_SOURCE_DIR;

TEST(MaintenanceRoutes, AnswersAndDeviceMissing) {
  TestServer server{maintenance_routes(), kAppDir};
  auto http = server.client();
  server.bridge.set_connected(false);
  auto page = http.Get("/maintain");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("data-action=\"/maintain/clear_cache\""), std::string::npos);

  // Device test first: the device-missing page, not JSON.
  auto updates = http.Get("/maintain/system_updates");
  ASSERT_TRUE(updates);
  EXPECT_EQ(updates->status, 200);
  EXPECT_NE(updates->body.find(kDeviceMissingMessage), std::string::npos);

  // No device test: the failed command is the answer, never a success.
  server.bridge.answer("shell pm reset-permissions", CommandResult{"Error: adb: no devices/emulators found\n", true});
  auto repair = http.Post("/maintain/repair_permissions", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->status, 400);
  EXPECT_EQ(Json::parse(repair->body),
            Json({{"success", false}, {"error", "Error: adb: no devices/emulators found\n"}}));

  server.bridge.set_connected(true);
  server.bridge.answer("shell dumpsys package com.android.settings | grep version", "    versionName=14\n");
  server.bridge.answer("shell pm clear com.android.browser", "Success\n");
  updates = http.Get("/maintain/system_updates");
  ASSERT_TRUE(updates);
  // The version facts are not scripted: they stay empty.
  EXPECT_EQ(Json::parse(updates->body), Json({{"update_status", "versionName=14"},
                                              {"android_version", ""},
                                              {"security_patch", ""},
                                              {"patch_age_days", nullptr}}));
  auto clear = http.Post("/maintain/clear_cache", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->status, 200);
  EXPECT_EQ(Json::parse(clear->body), Json({{"message", "Cache cleared successfully"}}));
  auto wrong_method = http.Get("/maintain/clear_cache");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
}

}  // namespace
}  // namespace adbdeck
