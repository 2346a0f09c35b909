// The app manager's and permission audit's routes through the real HTTP
// layer, with a scripted device: what each answers and what it refuses.
#include "apps/routes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "apps/apk_fixture.h"
#include "apps/app_labels.h"
#include "apps/test_dumps.h"
#include "service/http_io.h"
#include "service/test_server.h"

namespace adbdeck {
namespace {

const std::filesystem::path kAppDir = ADBDECK_SOURCE_DIR;
using Calls = std::vector<std::string>;

// The test framework builds a new fixture for each test, so each starts with its own server,
// scripted bridge, call log and label cache.
class AppsRoutes : public ::testing::Test {
 protected:
  // The form is sent as given, so a caller must write it already encoded: a "+" in it arrives as a
  // space.
  httplib::Result post(const std::string& path, const std::string& form) {
    return http.Post(path, form, "application/x-www-form-urlencoded");
  }
  // Reads through the result without testing it, so a test has to ASSERT_TRUE(r) before calling
  // this.
  static Json json(const httplib::Result& r) { return Json::parse(r->body); }

  // Must stay declared before the client, which is initialised from it; members are built in
  // declaration order.
  TestServer server{apps_routes(), kAppDir};
  httplib::Client http = server.client();
};

TEST_F(AppsRoutes, PagesWithoutADeviceShowTheDeviceMissingPage) {
  server.bridge.set_connected(false);
  for (auto path : {"/app_manager", "/permissions"}) {
    auto r = http.Get(path);
    ASSERT_TRUE(r);
    // The page routes answer 200 even without a device; the message in the body is what tells the
    // cases apart.
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_NE(r->body.find(kDeviceMissingMessage), std::string::npos) << path;
  }
  auto r = http.Get("/app_manager/list_apps");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json(r), Json({{"error", "Device not connected"}}));
  // Three requests, three connection checks and nothing else: no listing was tried after a check
  // had failed.
  EXPECT_EQ(server.bridge.calls(), (Calls{"devices", "devices", "devices"}));
}

TEST_F(AppsRoutes, AppManagerPageListsBothKindsAsText) {
  // Answers are scripted under the full command text, pipe included. The newline that ends this
  // listing plus one separator give the blank line expected between the two listings below.
  server.bridge.answer("shell pm list packages -s | cut -d\":\" -f2", "android\ncom.android.settings\n");
  server.bridge.answer("shell pm list packages -3 | cut -d\":\" -f2", "<b>com.evil</b>\n");
  auto r = http.Get("/app_manager");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("data-package=\"com.android.settings\""), std::string::npos);
  EXPECT_NE(r->body.find("&lt;b&gt;com.evil&lt;/b&gt;"), std::string::npos);
  // The escaped form being present is not enough: the raw tag must also be absent, since the name
  // appears in more than one place on the page.
  EXPECT_EQ(r->body.find("<b>com.evil"), std::string::npos);
  // Both raw listings, one after the other.
  EXPECT_NE(r->body.find("android\ncom.android.settings\n\n&lt;b&gt;"), std::string::npos);
}

TEST_F(AppsRoutes, ListApps) {
  // Four lines give two names: the warning and the blank line are dropped, and "package:a.b:extra"
  // yields "a.b", the part between the first and second colon.
  server.bridge.answer("shell pm list packages -s", "package:android\nWARNING: linker\n\npackage:a.b:extra\n");
  server.bridge.answer("shell pm list packages -3", "package:com.example.notes\n");
  auto r = http.Get("/app_manager/list_apps");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json(r), Json({{"system_apps", {"android", "a.b"}}, {"user_apps", {"com.example.notes"}}}));
}

// The form field is the only input: the query string is not read, and a
// missing, empty or malformed name runs nothing on the device.
TEST_F(AppsRoutes, PackageRoutesRefuseMissingNamesBeforeAnyDeviceCommand) {
  for (auto path : {"/app_manager/remove_app", "/app_manager/get_app_info", "/app_manager/restore_app",
                    "/permissions/app_permissions"}) {
    // An empty body, an empty value and a body with only another field must all end in the same
    // refusal.
    for (auto form : {"", "package_name=", "other=com.x.y"}) {
      // The query string carries a well-formed name on purpose: if a handler read it, the request
      // would get past the check and the 400 would not come.
      auto r = http.Post(std::string(path) + "?package_name=com.x.y", form, "application/x-www-form-urlencoded");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 400) << path << " " << form;
      EXPECT_EQ(json(r)["error"], "Package name is required") << path << " " << form;
    }
    // Decodes to "--user 0", which starts like an option and holds a space. It is not empty, so it
    // gets the second message rather than the first.
    auto r = post(path, "package_name=--user+0");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << path;
    EXPECT_EQ(json(r)["error"], "Invalid package name") << path;
  }
  // Checked once after all the posts of both loops, so a single command run by any of them would
  // fail the test.
  EXPECT_TRUE(server.bridge.calls().empty());
  // The path exists but is registered for POST only, so the answer is 405 and not 404.
  auto r = http.Get("/app_manager/remove_app");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

TEST_F(AppsRoutes, RemoveForTheUserAndRestoreGivesItBack) {
  // A system app: removed for the user only, confirmed by the listing.
  server.bridge.answer("shell pm list packages -s -u 'com.android.chrome'", "package:com.android.chrome\n");
  // "Success" alone does not settle it: the empty per-user listing scripted next is what shows the
  // package gone for user 0.
  server.bridge.answer("shell pm uninstall -k --user 0 'com.android.chrome'", "Success\n");
  server.bridge.answer("shell pm list packages --user 0 'com.android.chrome'", "");
  auto r = post("/app_manager/remove_app", "package_name=com.android.chrome");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json(r)["success"], true);
  EXPECT_EQ(json(r)["reversible"], true);
  // The per-user removal can be undone, the plain uninstall is another command; this makes sure
  // the handler did not run that one as well.
  for (const auto& call : server.bridge.calls())
    EXPECT_NE(call, "shell pm uninstall 'com.android.chrome'");
  // The same listing command now answers with the package present, as it would after a restore. It
  // has to be scripted again before the restore request, because the removal needed it empty.
  server.bridge.answer("shell pm list packages --user 0 'com.android.chrome'", "package:com.android.chrome\n");
  server.bridge.answer("shell pm list packages -s 'com.android.chrome'", "package:com.android.chrome\n");

  // Removed apps are the difference of two listings: android and com.android.chrome with -u, only
  // android without, which leaves com.android.chrome.
  server.bridge.answer("shell pm list packages -u", "package:android\npackage:com.android.chrome\n");
  server.bridge.answer("shell pm list packages", "package:android\n");
  r = http.Get("/app_manager/removed_apps");
  ASSERT_TRUE(r);
  EXPECT_EQ(json(r), Json({{"removed_apps", {"com.android.chrome"}}}));

  server.bridge.answer("shell cmd package install-existing 'com.android.chrome'",
                       "Package com.android.chrome installed for user: 0\n");
  r = post("/app_manager/restore_app", "package_name=com.android.chrome");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json(r)["success"], true);

  // The tool's own error text becomes the answer's error, with status 400 and the trailing newline
  // taken off.
  server.bridge.answer("shell cmd package install-existing 'com.gone'",
                       CommandResult{"Error: Package com.gone doesn't exist\n", true});
  r = post("/app_manager/restore_app", "package_name=com.gone");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json(r), Json({{"success", false}, {"error", "Error: Package com.gone doesn't exist"}}));
}

TEST_F(AppsRoutes, AppInfoOnARealFormDump) {
  // grep found no label line (an empty result), one location-less dump.
  server.bridge.answer("shell dumpsys package 'com.example.notes' | grep 'application: label='", "");
  server.bridge.answer("shell dumpsys package 'com.example.notes' | grep 'installLocation='", "");
  // Two version lines, as when a dump repeats an updated system app with its factory version. The
  // first one wins, so 2.3.1 is expected and not 2.0. The empty label and location results above
  // fall back to the package name and "Unknown".
  server.bridge.answer("shell dumpsys package 'com.example.notes' | grep 'versionName='",
                       "    versionName=2.3.1\n    versionName=2.0\n");
  auto r = post("/app_manager/get_app_info", "package_name=com.example.notes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json(r), Json({{"package", "com.example.notes"},
                           {"label", "com.example.notes"},
                           {"location", "Unknown"},
                           {"version", "2.3.1"}}));
}

TEST_F(AppsRoutes, PermissionsPageAndAudit) {
  // The permission line has spaces on both sides and the last line has markup: the page must show
  // the first trimmed and the second escaped.
  server.bridge.answer("shell pm list permissions",
                       "All Permissions:\n\n  permission:android.permission.CAMERA  \n<i>x</i>\n");
  auto page = http.Get("/permissions");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<li>permission:android.permission.CAMERA</li>"), std::string::npos);
  EXPECT_NE(page->body.find("<li>&lt;i&gt;x&lt;/i&gt;</li>"), std::string::npos);

  // This dump has "Exception:" and "Error:" inside its content. The answer must still be 200, so
  // failure cannot be judged by searching the output for such words.
  server.bridge.answer("shell dumpsys package 'com.android.phone'", test_dumps::kDumpMentioningException);
  auto r = post("/permissions/app_permissions", "package_name=com.android.phone");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json(r)["permissions"][1], Json({{"permission", "android.permission.READ_PHONE_STATE"}, {"sensitive", true}}));

  // Here the error text is passed on with its newline, unlike the restore route's error, which is
  // trimmed.
  server.bridge.answer("shell dumpsys package 'com.x.y'", CommandResult{"Error: device offline\n", true});
  r = post("/permissions/app_permissions", "package_name=com.x.y");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json(r), Json({{"error", "Error: device offline\n"}}));
}

// The labels the service read are its own: asked again, only the package
// listing runs; another service (another route table) reads afresh.
TEST_F(AppsRoutes, LabelsAreReadOnceAndKeptByTheService) {
  // Builds a manifest whose label is literal text, encoded in base64 as the scripted device output
  // delivers it. The markup in the label must come back unchanged, since JSON answers are not
  // HTML-escaped.
  testing::ManifestFixture literal;
  literal.label = testing::ManifestFixture::Label::kText;
  literal.text = "Notes <b>";
  const std::string manifest = testing::base64(testing::manifest(literal));
  // Takes the bridge as a parameter so that the second server further down can be given the same
  // device.
  auto script = [&](ScriptedBridge& bridge) {
    bridge.answer(kApkListingCommand,
                  "package:/data/app/n/base.apk=com.example.notes versionCode:3\n");
    // Whatever section is asked for, the reply is the same manifest; the listing names just one
    // APK, so there is no other to tell apart.
    bridge.answer_sections([&](const std::string&) { return ScriptSection{0, manifest}; });
  };
  script(server.bridge);
  // com.example.gone is not in the listing, so its label falls back to its own name instead of
  // being left out or failing the request.
  const Json expected = {{"labels", {{"com.example.notes", "Notes <b>"}, {"com.example.gone", "com.example.gone"}}}};
  for (int round = 0; round < 2; ++round) {
    // "%2C" is an encoded comma, so this asks for two packages in one request.
    auto r = http.Get("/app_manager/labels?packages=com.example.notes%2Ccom.example.gone");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(json(r), expected) << round;
  }
  Calls calls = server.bridge.calls();
  // Counted over both rounds: one run of the device script means the second answer came from the
  // cache.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "shell sh"), 1);

  // A second call of apps_routes() brings its own cache, so this server has to run the script once
  // itself although the first already knows the label.
  TestServer other{apps_routes(), kAppDir};
  script(other.bridge);
  auto r = other.client().Get("/app_manager/labels?packages=com.example.notes");
  ASSERT_TRUE(r);
  EXPECT_EQ(json(r)["labels"]["com.example.notes"], "Notes <b>");
  calls = other.bridge.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "shell sh"), 1);

  // Without the "packages" field the request is refused with 400, not answered with an empty set
  // of labels.
  r = http.Get("/app_manager/labels");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json(r), Json({{"error", "Package names are required"}}));
}

TEST_F(AppsRoutes, DangerousPermissionsWithoutADeviceIsAnEmptyResult) {
  // The package listing itself fails here. The audit reports that as no findings with status 200,
  // while the app listing route answers 400 when no device is connected.
  server.bridge.answer("shell pm list packages -3", CommandResult{"Error: no devices/emulators found", true});
  auto r = http.Get("/permissions/dangerous_permissions");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json(r), Json({{"results", Json::array()}}));
}

}  // namespace
}  // namespace adbdeck
