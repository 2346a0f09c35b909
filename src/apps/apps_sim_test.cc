// The apps operations against the simulated phone through the real adb: the
// batched scan's script runs in the phone's own shell (mksh), and package
// dumps come in the real form, without label or install-location lines.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "apps/app_info.h"
#include "apps/app_manager.h"
#include "apps/permission_audit.h"
#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "sim_phone.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

namespace fs = std::filesystem;

class AppsOnSimPhone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The minimal phone prints package dumps in the real form (no label
    // lines). The bridge's adb finds the phone through the environment.
    phone_.start(testing::phone_profile("minimal"), /*reach_from_here=*/true);
  }
  static void TearDownTestSuite() { phone_.stop(); }
  void SetUp() override { SIMPHONE_SKIP_IF_UNAVAILABLE(); }

  static inline testing::SuitePhone phone_;
  AdbBridge bridge_;
};

TEST_F(AppsOnSimPhone, DetailsFromRealFormDumps) {
  JsonAnswer a = get_app_info(bridge_, "com.example.notes");
  EXPECT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body, (nlohmann::ordered_json{{"package", "com.example.notes"}, {"label", "com.example.notes"},
                                    {"location", "Unknown"}, {"version", "2.4.1"}}));
  JsonAnswer p = app_permissions(bridge_, "com.example.notes");
  EXPECT_EQ(p.status, 200);
  const nlohmann::ordered_json& records = p.body["permissions"];
  nlohmann::ordered_json camera = {{"permission", "android.permission.CAMERA"}, {"sensitive", true}};
  EXPECT_NE(std::find(records.begin(), records.end(), camera), records.end()) << records.dump();
}

TEST_F(AppsOnSimPhone, BatchedScanEqualsOneByOne) {
  phone_->ClearRecord();
  auto one = dangerous_permissions_one_by_one(bridge_);
  size_t one_runs = phone_->RecordedCommands().size();
  phone_->ClearRecord();
  auto batched = dangerous_permissions_batched(bridge_);
  EXPECT_EQ(findings_json(batched), findings_json(one));
  EXPECT_EQ(phone_->RecordedCommands().size(), 2u);  // the listing and one batch
  EXPECT_EQ(one_runs, 1 + user_packages(bridge_).size());
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one[0].package, "com.example.notes");
}

TEST_F(AppsOnSimPhone, SystemAppRemovedForTheUserAndListedAsSuch) {
  phone_->ClearRecord();
  JsonAnswer r = remove_app(bridge_, "com.android.systemui");
  EXPECT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["success"], true);
  EXPECT_EQ(r.body["result"], "Success");
  EXPECT_EQ(r.body["reversible"], true);
  auto recorded = phone_->RecordedCommands();
  EXPECT_EQ(recorded, (std::vector<std::string>{"pm list packages -s -u 'com.android.systemui'",
                                                "pm uninstall -k --user 0 'com.android.systemui'",
                                                "pm list packages --user 0 'com.android.systemui'"}));

  JsonAnswer removed = removed_apps_answer(bridge_);
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body["removed_apps"], nlohmann::ordered_json{"com.android.systemui"});
  EXPECT_EQ(remove_app(bridge_, "com.not.there").status, 400);
}

// A system app with a store update (Chrome on most phones): the phone's
// all-users uninstall would strip the update and wipe the data while
// answering "Success". Removal for the user keeps both, and Restore gives
// the same app back.
class UpdatedSystemAppOnSimPhone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { phone_.start(testing::phone_profile("default"), /*reach_from_here=*/true); }
  static void TearDownTestSuite() { phone_.stop(); }
  void SetUp() override { SIMPHONE_SKIP_IF_UNAVAILABLE(); }
  // The running version, and the data folders' inode numbers, which a wipe
  // renews.
  std::string version_and_data() {
    return bridge_
        .run_adb_command(device_shell_command(
            "dumpsys package com.android.chrome | grep -o -e 'versionName=[^ ]*' -e 'DataInode=[0-9]*'"))
        .text;
  }

  static inline testing::SuitePhone phone_;
  AdbBridge bridge_;
};

TEST_F(UpdatedSystemAppOnSimPhone, RemovedForTheUserWithItsUpdateAndDataKept) {
  const std::string before = version_and_data();
  ASSERT_NE(before.find("versionName="), std::string::npos) << before;
  phone_->ClearRecord();
  JsonAnswer r = remove_app(bridge_, "com.android.chrome");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["system_app"], true);
  EXPECT_EQ(r.body["reversible"], true);
  EXPECT_NE(r.body["message"].get<std::string>().find("code and data stay on the phone"), std::string::npos);
  for (const std::string& line : phone_->RecordedCommands())
    EXPECT_EQ(line.rfind("pm uninstall 'com.android.chrome'", 0), std::string::npos) << line;
  EXPECT_EQ(listed(bridge_, "--user 0", "com.android.chrome"), false);
  EXPECT_EQ(listed(bridge_, "-s -u", "com.android.chrome"), true);
  EXPECT_EQ(version_and_data(), before);  // the update and the data are still there

  JsonAnswer back = restore_app(bridge_, "com.android.chrome");
  ASSERT_EQ(back.status, 200) << back.body.dump();
  EXPECT_EQ(back.body["system_app"], true);
  EXPECT_EQ(listed(bridge_, "--user 0", "com.android.chrome"), true);
  EXPECT_EQ(version_and_data(), before);
}

}  // namespace
}  // namespace adbdeck

namespace adbdeck {
namespace {

// The scan from one full dump on phones of several kinds: the demo phone
// (Android 14, 36 user apps, updated system apps with factory blocks), the
// Android 11 phone (its dump layout, restricted permissions marked), the
// 200-app phone (names that are prefixes of others, a user package with a
// factory block) and the demo phone with CR LF line ends. Its findings are those of one dump per package, from two
// adb runs.
class OneDumpScanOnSimPhone : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!simdevice::SimPhone::MissingTools().empty()) GTEST_SKIP() << simdevice::SimPhone::MissingTools();
    simdevice::SimPhoneOptions o;
    o.profile = GetParam();
    o.launcher = simdevice::SimPhone::SourceDir() + "/device-exec";
    phone_ = std::make_unique<simdevice::SimPhone>(o);
    for (const auto& [k, v] : phone_->Env()) setenv(k.c_str(), v.c_str(), 1);
  }
  void TearDown() override { phone_.reset(); }

  std::unique_ptr<simdevice::SimPhone> phone_;
};

TEST_P(OneDumpScanOnSimPhone, EqualsOneByOne) {
  AdbBridge bridge;
  const size_t users = user_packages(bridge).size();
  phone_->ClearRecord();
  auto one = dangerous_permissions_one_by_one(bridge);
  EXPECT_EQ(phone_->RecordedCommands().size(), 1 + users);
  phone_->ClearRecord();
  auto from_dump = dangerous_permissions(bridge);
  EXPECT_EQ(phone_->RecordedCommands(),
            (std::vector<std::string>{"pm list packages -3", "dumpsys package"}));
  EXPECT_EQ(findings_json(from_dump), findings_json(one));
  ASSERT_FALSE(one.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, OneDumpScanOnSimPhone,
    ::testing::Values(simdevice::SimPhone::SourceDir() + "/profiles/demo",
                      simdevice::SimPhone::SourceDir() + "/profiles/android11",
                      simdevice::SimPhone::SourceDir() + "/../tests/integration/profiles/apps200",
                      simdevice::SimPhone::SourceDir() + "/../tests/integration/profiles/crlf"),
    [](const ::testing::TestParamInfo<std::string>& info) {
      std::string name = std::filesystem::path(info.param).filename().string();
      std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return name;
    });

}  // namespace
}  // namespace adbdeck
