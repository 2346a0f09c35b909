/*
 * Checks the app lookups on three levels. The two text rules run on literal strings, get_app_info
 * runs over whole dumps on a PackagePhone, and a ScriptedBridge records the exact commands where
 * no device answer matters. The tests on a PackagePhone are skipped when LocalShellBridge reports
 * missing tools. Call counts matter as much as answers, since they show how early a request
 * stopped.
 */
#include "apps/app_info.h"

#include <gtest/gtest.h>

#include "apps/test_dumps.h"
#include "apps/test_package_phone.h"
#include "device_bridge/command_line.h"
#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

// In the quoted row the cut at the blank leaves 'My with its opening apostrophe, which is then
// removed to give My. The last two rows hold text but no marker, so they must give nullopt and not
// the package name.
TEST(AppInfoRules, Label) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"nothing matched: the package name", "", "com.x.y"},
      {"quoted value with a space: up to the space, apostrophes gone",
       "  application: label='My Notes' icon=0x7f0d0000\n", "My"},
      {"no trailing line break", "  application: label=Notes\n", "Notes"},
      {"a further label= ends it", "application: label=Ab'label=Cd\n", "Ab"},
      {"several lines: the first one's", "application: label=First\napplication: label=Second\n", "First"},
      {"no marker: a failed lookup", "Error: \n", std::nullopt},
      {"white space only is not empty", " \n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(label_from_lookup(c.text, "com.x.y"), c.label) << c.what;
}

// Unlike a label, a value runs on over blanks: "1.0 beta=2" gives "1.0 beta", because only the
// second = ends it.
TEST(AppInfoRules, LocationAndVersion) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"nothing matched", "", "Unknown"},
      {"indented value and line feed", "    installLocation=auto\n", "auto"},
      {"between the first and second =", "    versionName=1.0 beta=2\n", "1.0 beta"},
      {"updated system app: the first line's", "    versionName=120.0.6099.144\n    versionName=114.0.5735.196\n",
       "120.0.6099.144"},
      {"no =", "Error: \n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(value_from_lookup(c.text), c.value) << c.what;
}

TEST(GetAppInfo, RealFormDumpsThroughGrep) {
  if (auto why = LocalShellBridge::MissingTools(); !why.empty()) GTEST_SKIP() << why;
  testing::PackagePhone phone;
  phone.dump("com.example.notes", test_dumps::kUserApp);
  phone.dump("com.android.chrome", test_dumps::kUpdatedSystemApp);
  phone.dump("com.old.style",
             "Packages:\n  Package [com.old.style] (1):\n    application: label='Old Style' icon=0x1\n"
             "    installLocation=internalOnly\n    versionName=3.0\n");

  // No label and no location line: grep matches nothing, which is no failure.
  JsonAnswer a = get_app_info(phone.bridge(), "com.example.notes");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, (nlohmann::ordered_json{{"package", "com.example.notes"}, {"label", "com.example.notes"},
                                    {"location", "Unknown"}, {"version", "2.3.1"}}));

  EXPECT_EQ(get_app_info(phone.bridge(), "com.android.chrome").body["version"], "120.0.6099.144");

  JsonAnswer old = get_app_info(phone.bridge(), "com.old.style");
  // The label 'Old Style' is cut at its blank, while the two values below run to the end of their
  // lines.
  EXPECT_EQ(old.body["label"], "Old");
  EXPECT_EQ(old.body["location"], "internalOnly");
  EXPECT_EQ(old.body["version"], "3.0");

  // Without the marking the same lookup is a failure: what the marking mends.
  EXPECT_TRUE(phone.bridge()
                  .run_adb_command(device_shell_command(app_info_lookup_command("com.example.notes", kLabelMarker)))
                  .failed);
}

TEST(GetAppInfo, FailedLookupStopsTheOthers) {
  if (auto why = LocalShellBridge::MissingTools(); !why.empty()) GTEST_SKIP() << why;
  testing::PackagePhone phone;
  phone.failing_dump("com.x.y", 20, "cmd: Can't find service: package\n");
  JsonAnswer a = get_app_info(phone.bridge(), "com.x.y");
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(a.body["error"].get<std::string>().find("Can't find service"), std::string::npos);
  // One call is the label lookup alone; going on after the failure would have made three.
  EXPECT_EQ(phone.calls().size(), 1u);
}

TEST(GetAppInfo, NameRefusedBeforeTheDevice) {
  ScriptedBridge bridge;
  EXPECT_EQ(get_app_info(bridge, "").status, 400);
  EXPECT_EQ(get_app_info(bridge, "").body, (nlohmann::ordered_json{{"error", "Package name is required"}}));
  // The apostrophe in this name would close the quoted word in the shell line and let reboot run
  // as a command of its own.
  EXPECT_EQ(get_app_info(bridge, "x'; reboot; '").status, 400);
  EXPECT_TRUE(bridge.calls().empty());
}

TEST(GetAppInfo, LookupCommandsQuoteEveryValue) {
  ScriptedBridge bridge;
  // Empty text that is not a failure counts as "nothing matched", so no lookup stops the run and
  // all three commands are recorded.
  bridge.otherwise({"", false});
  get_app_info(bridge, "com.x.y");
  EXPECT_EQ(bridge.calls(),
            (std::vector<std::string>{"shell dumpsys package 'com.x.y' | grep 'application: label='",
                                      "shell dumpsys package 'com.x.y' | grep 'installLocation='",
                                      "shell dumpsys package 'com.x.y' | grep 'versionName='"}));
}

}  // namespace
}  // namespace adbdeck
