// The app manager, the permission audit and the lock through the service
// executable, the real adb and the simulated phone: a password guards the
// routes, and the package routes work on the phone's real-form dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "sim_phone.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace adbdeck {
namespace {

constexpr const char* kPassword = "correct horse";
constexpr const char* kForm = "application/x-www-form-urlencoded";

class AppsThroughService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The minimal phone prints package dumps in the real form (no label
    // lines); this one adds APKs whose labels cannot be read.
    phone_.start(std::string(ADBDECK_SOURCE_DIR) + "/tests/integration/profiles/labels");
  }
  static void TearDownTestSuite() { phone_.stop(); }
  void SetUp() override {
    SIMPHONE_SKIP_IF_UNAVAILABLE();
    auto env = phone_->Env();
    env["ADBDECK_LOCK_PASSWORD"] = kPassword;
    service_ = std::make_unique<testing::ServiceProcess>(env);
    http_ = std::make_unique<httplib::Client>(service_->client());
    auto r = http_->Post("/lockscreen", "password=correct+horse", kForm);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 303);
    std::string set = r->get_header_value("Set-Cookie");
    cookie_ = {{"Cookie", set.substr(0, set.find(';'))}};
  }
  httplib::Result post(const std::string& path, const std::string& package) {
    return http_->Post(path, cookie_, "package_name=" + package, kForm);
  }
  httplib::Result get(const std::string& path) { return http_->Get(path, cookie_); }

  static inline testing::SuitePhone phone_;
  std::unique_ptr<testing::ServiceProcess> service_;
  std::unique_ptr<httplib::Client> http_;
  httplib::Headers cookie_;
};

TEST_F(AppsThroughService, LockedUntilSignedIn) {
  auto r = http_->Get("/app_manager/list_apps");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_TRUE(Json::parse(r->body).contains("error"));
  r = http_->Get("/app_manager", {{"Accept", "text/html"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_NE(r->body.find("name=\"password\""), std::string::npos);
  r = http_->Post("/lockscreen", "password=correct+horse+", kForm);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Set-Cookie"));
}

TEST_F(AppsThroughService, ListsDetailsAndPermissions) {
  auto r = get("/app_manager/list_apps");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  Json lists = Json::parse(r->body);
  EXPECT_EQ(lists["user_apps"], Json({"com.example.notes", "com.example.weather", "com.example.sideload"}));
  EXPECT_NE(std::find(lists["system_apps"].begin(), lists["system_apps"].end(), "com.android.settings"),
            lists["system_apps"].end());

  auto page = get("/app_manager");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("data-package=\"com.example.weather\""), std::string::npos);

  r = post("/app_manager/get_app_info", "com.example.notes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body), Json({{"package", "com.example.notes"}, {"label", "com.example.notes"},
                                        {"location", "Unknown"}, {"version", "2.4.1"}}));

  r = post("/permissions/app_permissions", "com.example.notes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  Json camera = {{"permission", "android.permission.CAMERA"}, {"sensitive", true}};
  Json audit = Json::parse(r->body);
  const Json& records = audit["permissions"];
  EXPECT_NE(std::find(records.begin(), records.end(), camera), records.end()) << records.dump();

  r = get("/permissions/dangerous_permissions");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  Json results = Json::parse(r->body)["results"];
  ASSERT_EQ(results.size(), 2u) << results.dump();  // the sideloaded tool holds none
  EXPECT_EQ(results[0]["package"], "com.example.notes");
  EXPECT_EQ(results[1]["package"], "com.example.weather");

  page = get("/permissions");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// Labels come from the APKs through the phone's unzip; every way one cannot
// be read gives the package name.
TEST_F(AppsThroughService, LabelsFromTheApks) {
  const std::string asked =
      "com.example.notes,com.example.sideload,android,com.android.shell,com.android.systemui,"
      "com.android.phone,com.example.gone";
  const Json expected = {
      {"com.example.notes", "Simple Notes"},          // @string/app_name, the default configuration's
      {"com.example.sideload", "Side Loaded Tool"},   // written in the manifest
      {"android", "Android System"},                  // framework-res: resource package 0x01
      {"com.android.shell", "com.android.shell"},     // no label in the manifest
      {"com.android.systemui", "com.android.systemui"},  // no resources.arsc
      {"com.android.phone", "com.android.phone"},     // its string pool runs past the read bound
      {"com.example.gone", "com.example.gone"},       // not installed
  };
  for (int round = 0; round < 2; ++round) {  // the second from the service's cache
    auto r = get("/app_manager/labels?packages=" + asked);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(Json::parse(r->body)["labels"], expected) << round;
  }
}

TEST_F(AppsThroughService, RemoveForTheUserAndRestore) {
  auto r = post("/app_manager/remove_app", "com.android.systemui");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  r = get("/app_manager/removed_apps");
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body), Json({{"removed_apps", {"com.android.systemui"}}}));
  r = get("/app_manager/list_apps");
  Json system = Json::parse(r->body)["system_apps"];
  EXPECT_EQ(std::find(system.begin(), system.end(), "com.android.systemui"), system.end());

  r = post("/app_manager/restore_app", "com.android.systemui");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body)["success"], true);
  r = get("/app_manager/removed_apps");
  EXPECT_EQ(Json::parse(r->body), Json({{"removed_apps", Json::array()}}));
  r = get("/app_manager/list_apps");
  system = Json::parse(r->body)["system_apps"];
  EXPECT_NE(std::find(system.begin(), system.end(), "com.android.systemui"), system.end());
}

// The password stays in the service: adb, which the service starts, gets an
// environment without it.
TEST(LockPasswordSetting, NotInheritedByAdb) {
  testing::FakeAdb adb("env > \"$(dirname \"$0\")/adb-env\"\nexit 1");
  {
    testing::ServiceProcess service({{"PATH", adb.search_path()}, {"ADBDECK_LOCK_PASSWORD", kPassword}});
    auto http = service.client();
    auto r = http.Post("/lockscreen", "password=correct+horse", kForm);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 303);
    std::string set = r->get_header_value("Set-Cookie");
    r = http.Post("/maintain/clear_cache", {{"Cookie", set.substr(0, set.find(';'))}}, "", kForm);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);  // the stand-in adb failed
  }
  std::string env = testing::read_file(adb.dir() / "adb-env");
  EXPECT_NE(env.find("PATH="), std::string::npos);
  EXPECT_EQ(env.find("ADBDECK_LOCK_PASSWORD"), std::string::npos);
  EXPECT_EQ(env.find("correct horse"), std::string::npos);
}

}  // namespace
}  // namespace adbdeck
