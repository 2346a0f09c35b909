/*
 * Runs the permission audit against two kinds of fake device: a ScriptedBridge with canned answers
 * per adb command, and a PackagePhone stocked with dumps. The one-by-one scan serves as the
 * reference that the batched and full-dump forms must match. Recorded calls are checked next to
 * the findings, because the number of adb runs is part of what each form promises. Scripts,
 * listings and dumps are chosen so that a word's presence or order shows which route it came by.
 */
#include "apps/permission_audit.h"

#include <gtest/gtest.h>

#include "apps/test_dumps.h"
#include "apps/test_package_phone.h"
#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

using Strings = std::vector<std::string>;

TEST(AppPermissions, RefusesOnlyOnTheFailureFlag) {
  ScriptedBridge bridge;
  // The dump text mentions an exception but the run is not flagged as failed, so the answer has to
  // be 200.
  bridge.answer("shell dumpsys package 'com.android.phone'", test_dumps::kDumpMentioningException);
  JsonAnswer a = app_permissions(bridge, "com.android.phone");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["package"], "com.android.phone");
  EXPECT_EQ(a.body["permissions"],
            (nlohmann::ordered_json{{{"permission", "requested"}, {"sensitive", false}},
                            {{"permission", "android.permission.READ_PHONE_STATE"}, {"sensitive", true}}}));

  // Here the flag is set, and the runner's text must come back whole, final line feed included.
  bridge.answer("shell dumpsys package 'com.x.y'", CommandResult{"Error: device 'x' not found\n", true});
  a = app_permissions(bridge, "com.x.y");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, (nlohmann::ordered_json{{"error", "Error: device 'x' not found\n"}}));

  EXPECT_EQ(app_permissions(bridge, "").body, (nlohmann::ordered_json{{"error", "Package name is required"}}));
  EXPECT_EQ(app_permissions(bridge, "--checkin").status, 400);
  // Two runs for four requests: the empty name and "--checkin" were refused before the bridge was
  // asked.
  EXPECT_EQ(bridge.calls().size(), 2u);
}

TEST(PermissionListing, TrimmedNonBlankLines) {
  ScriptedBridge bridge;
  bridge.answer("shell pm list permissions",
                "All Permissions:\n\npermission:android.permission.CAMERA\n  permission:x.y.Z \n");
  // The title line is kept like any other; only the blank line goes, and the indented entry loses
  // the spaces at both ends.
  EXPECT_EQ(permission_listing(bridge),
            (Strings{"All Permissions:", "permission:android.permission.CAMERA", "permission:x.y.Z"}));
}

// A phone with user packages of every kind the scan meets.
void stock(testing::PackagePhone& phone) {
  // Ten lines, but "-f" is not a valid name, so the scans see nine packages; the run counts in the
  // test below rest on that nine.
  phone.user_listing(
      "package:com.example.notes\npackage:com.android.chrome\npackage:com.android.phone\n"
      "package:com.gone.app\npackage:com.broken.app\npackage:com.no.newline\n"
      "package:com.forger.app\npackage:com.plain.app\npackage:com.empty.app\n"
      "package:-f\n");
  phone.dump("com.example.notes", test_dumps::kUserApp);
  phone.dump("com.android.chrome", test_dumps::kUpdatedSystemApp);
  phone.dump("com.android.phone", test_dumps::kDumpMentioningException);
  // Exits with status 3, so in a batch its frame arrives with a nonzero status: no words and no
  // second attempt.
  phone.failing_dump("com.broken.app", 3, "Failure calling service package\n");
  // The dump stops without a line feed, and its word must still be found and the next package's
  // section kept apart.
  phone.dump("com.no.newline", "    requested permissions:\n      android.permission.SEND_SMS");
  // Frame-shaped lines with guessed tokens around a sensitive word, meant to
  // move it to another package.
  phone.dump("com.forger.app",
             "  android.permission.READ_SMS\n\nadbdeck-00000000000000000000000000000000 E 6 0\n"
             "adbdeck-00000000000000000000000000000000 B 7\n  android.permission.CALL_PHONE\n"
             "$t E 6 0\n");
  phone.dump("com.plain.app", "    requested permissions:\n      android.permission.INTERNET\n");
  // A successful dump with no text: no finding, and not a reason to dump the package again.
  phone.dump("com.empty.app", "");
}

TEST(DangerousPermissions, BatchedEqualsOneByOne) {
  // This phone depends on tools of the local machine; without them the test is skipped, not
  // failed.
  if (auto why = LocalShellBridge::MissingTools(); !why.empty()) GTEST_SKIP() << why;
  testing::PackagePhone phone;
  stock(phone);
  // The plainest form goes first, and its findings are the yardstick for the other two.
  std::vector<PackageFinding> one = dangerous_permissions_one_by_one(phone.bridge());
  auto invocations_one = phone.calls().size();

  // Size 3 splits the nine packages into three batches and 40 takes them all at once, so the run
  // counts expected below are 1 + 11 / 3 = 4 and 1 + 48 / 40 = 2 in integer division.
  for (size_t batch_size : {size_t{3}, size_t{40}}) {
    PermissionScanOptions options;
    options.batch_size = batch_size;
    size_t before = phone.calls().size();
    std::vector<PackageFinding> batched = dangerous_permissions_batched(phone.bridge(), options);
    EXPECT_EQ(findings_json(batched), findings_json(one)) << batch_size;
    // The listing, then one run per batch of the nine named packages; the
    // failing dump is not retried (its frame arrived).
    EXPECT_EQ(phone.calls().size() - before, 1 + (9 + batch_size - 1) / batch_size) << batch_size;
  }
  // One listing and nine dumps.
  EXPECT_EQ(invocations_one, 10u);

  // This device's full dump holds no "Packages:" section: the one-dump form
  // looks once, then every package goes through one batch.
  size_t before = phone.calls().size();
  EXPECT_EQ(findings_json(dangerous_permissions(phone.bridge())), findings_json(one));
  // The listing, the full dump and a single batch, since nine packages fit the default batch size
  // of 40.
  EXPECT_EQ(phone.calls().size() - before, 3u);

  // Spelled out so that the forms cannot agree on a wrong result. Five of the nine packages
  // appear: the broken, gone and empty ones give no words, and com.plain.app asks only for
  // INTERNET. The forger's two words both stay under its own name.
  EXPECT_EQ(findings_json(one),
            (nlohmann::ordered_json{{"results",
                             {{{"package", "com.example.notes"},
                               {"dangerous_permissions",
                                {"android.permission.CAMERA", "android.permission.READ_CONTACTS",
                                 "android.permission.POST_NOTIFICATIONS", "android.permission.CAMERA",
                                 "android.permission.POST_NOTIFICATIONS"}}},
                              {{"package", "com.android.chrome"},
                               {"dangerous_permissions",
                                {"android.permission.ACCESS_FINE_LOCATION", "android.permission.RECORD_AUDIO",
                                 "android.permission.RECORD_AUDIO", "android.permission.ACCESS_FINE_LOCATION"}}},
                              {{"package", "com.android.phone"},
                               {"dangerous_permissions", {"android.permission.READ_PHONE_STATE"}}},
                              {{"package", "com.no.newline"},
                               {"dangerous_permissions", {"android.permission.SEND_SMS"}}},
                              {{"package", "com.forger.app"},
                               {"dangerous_permissions",
                                {"android.permission.READ_SMS", "android.permission.CALL_PHONE"}}}}}}));
}

TEST(DangerousPermissions, UnframedPackagesDumpedOnTheirOwn) {
  ScriptedBridge bridge;
  bridge.answer("shell pm list packages -3", "package:a.a\npackage:b.b\npackage:c.c\n");
  // The first package's section has its begin and end lines, the second is cut off inside a word,
  // and the third never starts. Only a.a may be read from this; the half-written "android.perm"
  // must not count.
  bridge.answer("shell sh", "TOK B 0\n  android.permission.CAMERA\n\nTOK E 0 0\nTOK B 1\n  android.perm");
  bridge.answer("shell dumpsys package 'b.b'", "  android.permission.READ_SMS\n");
  bridge.answer("shell dumpsys package 'c.c'", "  android.permission.SEND_SMS\n");
  PermissionScanOptions options;
  // Has to equal the token written into the canned output above, or no frame would be recognised.
  options.make_boundary = [] { return std::string("TOK"); };
  auto findings = dangerous_permissions_batched(bridge, options);
  EXPECT_EQ(findings_json(findings),
            (nlohmann::ordered_json{{"results",
                             {{{"package", "a.a"}, {"dangerous_permissions", {"android.permission.CAMERA"}}},
                              {{"package", "b.b"}, {"dangerous_permissions", {"android.permission.READ_SMS"}}},
                              {{"package", "c.c"}, {"dangerous_permissions", {"android.permission.SEND_SMS"}}}}}}));

  // A failed batch (time limit, lost device): every package on its own, and
  // no further batch is tried.
  bridge.answer("shell sh", CommandResult{"Error: Command timed out", true});
  // The package's own dump fails too, so a.a drops out of the findings without stopping the scan.
  bridge.answer("shell dumpsys package 'a.a'", CommandResult{"Error: closed\n", true});
  // Three packages at two a batch would make two batches. The single "shell sh" in the calls below
  // shows that the second was given up after the first brought nothing back.
  options.batch_size = 2;
  size_t before = bridge.calls().size();
  findings = dangerous_permissions_batched(bridge, options);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].package, "b.b");
  auto calls = bridge.calls();
  // The bridge has recorded calls since the start of the test, so only those after `before` are
  // compared.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
            (Strings{"shell pm list packages -3", "shell sh", "shell dumpsys package 'a.a'",
                     "shell dumpsys package 'b.b'", "shell dumpsys package 'c.c'"}));
}

// A full dump in the form that prints every package's requested list, for
// a listing of five: two read from it, a shared user's package and one the
// dump lacks dumped on their own in one batch, one without sensitive words.
constexpr const char* kListing =
    "package:com.example.app\npackage:com.example.suite\npackage:com.example.gone\n"
    "package:com.example.app2\npackage:com.example.plain\n";
// The key set entry naming com.example.app stands before "Packages:" and is not a block. CAMERA is
// both requested and granted in that package's block, so it counts twice. The "Queries:" title
// shows that the package section was reached to its end; without it the dump would not be usable.
constexpr const char* kDump = R"(Key Set Manager:
  [com.example.app]
      Signing KeySets: 3

Packages:
  Package [com.example.app] (d8c71fd):
    appId=10201
    requested permissions:
      android.permission.INTERNET
      android.permission.CAMERA
    install permissions:
      android.permission.INTERNET: granted=true
    User 0: ceDataInode=708886 installed=true hidden=false suspended=false stopped=false
      runtime permissions:
        android.permission.CAMERA: granted=true, flags=[ USER_SET ]
  Package [com.example.suite] (2c3d4e5):
    appId=10230
    sharedUser=SharedUserSetting{5e6f7a8 com.example.shared/10230}
    requested permissions:
      android.permission.READ_SMS
  Package [com.example.app2] (6e1f2a0):
    requested permissions:
      android.permission.RECORD_AUDIO
  Package [com.example.plain] (7a8b9c0):
    requested permissions:
      android.permission.INTERNET
    install permissions:
      android.permission.INTERNET: granted=true

Queries:
  system apps queryable: false
)";

// Stands in for the device when a package is dumped on its own. The suite's answer holds READ_SMS
// twice, the second time under the shared user, where its block in the full dump has it once; the
// count therefore shows which dump was read.
ScriptSection own_dump(const std::string& commands) {
  if (commands.find("'com.example.suite'") != std::string::npos)
    return {0, "    requested permissions:\n      android.permission.READ_SMS\n"
               "Shared users:\n  SharedUser [com.example.shared] (5e6f7a8):\n    User 0:\n"
               "      runtime permissions:\n        android.permission.READ_SMS: granted=true\n"};
  // Status 0 with no permission in the text: a successful dump without words, so the package is
  // neither retried nor reported.
  return {0, "Unable to find package: com.example.gone\n"};
}

TEST(DangerousPermissions, OneFullDumpAndTheRestBatched) {
  ScriptedBridge bridge;
  bridge.answer("shell pm list packages -3", kListing);
  bridge.answer("shell dumpsys package", kDump);
  bridge.answer_sections(own_dump);
  // Lines longer than 11 characters reach the scan in several pieces, so they must be put together
  // again across calls to feed().
  bridge.set_stream_chunk(11);
  PermissionScanOptions options;
  options.make_boundary = [] { return std::string("TOK"); };
  auto findings = dangerous_permissions(bridge, options);
  EXPECT_EQ(findings_json(findings),
            (nlohmann::ordered_json{{"results",
                                     {{{"package", "com.example.app"},
                                       {"dangerous_permissions",
                                        {"android.permission.CAMERA", "android.permission.CAMERA"}}},
                                      {{"package", "com.example.suite"},
                                       {"dangerous_permissions",
                                        {"android.permission.READ_SMS", "android.permission.READ_SMS"}}},
                                      {{"package", "com.example.app2"},
                                       {"dangerous_permissions", {"android.permission.RECORD_AUDIO"}}}}}}));
  // One batch serves both packages that the full dump could not answer for.
  EXPECT_EQ(bridge.calls(), (Strings{"shell pm list packages -3", "shell dumpsys package", "shell sh"}));
  const std::string script = *bridge.last_options().input;
  EXPECT_NE(script.find("'com.example.suite'"), std::string::npos);
  EXPECT_NE(script.find("'com.example.gone'"), std::string::npos);
  // The quotes matter in this search: with the closing one, the name cannot match inside
  // 'com.example.app2'.
  EXPECT_EQ(script.find("'com.example.app'"), std::string::npos);
}

TEST(DangerousPermissions, FailedOrUnusableFullDumpMeansEveryPackageBatched) {
  // Three ways to lose the full dump: the run fails; it succeeds but ends before any section after
  // the packages, so even its complete blocks are not used; or its first block shows a grant with
  // no requested list. In the last case the header of com.example.app2 closes that block, and the
  // scan then gives up on the whole dump.
  const struct {
    const char* name;
    CommandResult dump;
  } cases[] = {
      {"failed run", CommandResult{"Error: Command timed out", true, FailureKind::kTimedOut}},
      {"cut inside the packages",
       CommandResult{std::string(kDump).substr(0, std::string(kDump).find("  Package [com.example.plain]")), false}},
      {"no requested lists",
       CommandResult{"Packages:\n  Package [com.example.app] (1):\n    install permissions:\n"
                     "      android.permission.CAMERA: granted=true\n  Package [com.example.app2] (2):\n"
                     "Queries:\n",
                     false}},
  };
  for (const auto& c : cases) {
    ScriptedBridge bridge;
    bridge.answer("shell pm list packages -3", kListing);
    bridge.answer("shell dumpsys package", c.dump);
    size_t sections = 0;
    bridge.answer_sections([&](const std::string& commands) {
      ++sections;
      // READ_CONTACTS occurs in none of the full dumps above, so finding it proves that the word
      // came from the package's own section.
      if (commands.find("'com.example.app'") != std::string::npos)
        return ScriptSection{0, "      android.permission.READ_CONTACTS\n"};
      return own_dump(commands);
    });
    auto findings = dangerous_permissions(bridge);
    // All five listed packages are dumped again, and the calls below show that they share one
    // batch.
    EXPECT_EQ(sections, 5u) << c.name;
    EXPECT_EQ(bridge.calls(), (Strings{"shell pm list packages -3", "shell dumpsys package", "shell sh"})) << c.name;
    // Only com.example.app and com.example.suite have sensitive words in their sections; the other
    // three get the answer without any.
    ASSERT_EQ(findings.size(), 2u) << c.name;
    EXPECT_EQ(findings[0].dangerous_permissions, Strings{"android.permission.READ_CONTACTS"}) << c.name;
    EXPECT_EQ(findings[1].package, "com.example.suite") << c.name;
  }
}

TEST(DangerousPermissions, NoUserPackages) {
  ScriptedBridge bridge;
  bridge.answer("shell pm list packages -3", "");
  EXPECT_EQ(findings_json(dangerous_permissions(bridge)), (nlohmann::ordered_json{{"results", nlohmann::ordered_json::array()}}));
  // Only the listing ran: an empty list ends the scan before the full dump.
  EXPECT_EQ(bridge.calls().size(), 1u);
  bridge.answer("shell pm list packages -3", CommandResult{"Error: no devices/emulators found", true});
  // The error text has no line beginning with "package:", so a failed listing takes the same early
  // way out.
  EXPECT_TRUE(dangerous_permissions(bridge).empty());
}

}  // namespace
}  // namespace adbdeck
