/*
 * Runs run_checks on a made-up phone and compares the findings, their order and the outcome notes
 * with fixed expectations. tracker_phone holds the device answers as text and tracker_indicators
 * the threat entries that some of them match. A test changes one side or the other before the run:
 * an empty index, altered settings, failed answers. seen and outcome then cut the result down to
 * what is compared. The day is passed in as kToday, so the results do not hang on the clock.
 */
#include "checkup/checks.h"

#include <gtest/gtest.h>

#include "checkup/test_outputs.h"
#include "indicators/threat_list.h"

namespace adbdeck {
namespace {

// Fixed so that patch ages do not drift with the day of the run: a patch of 2025-12-05 is 10 days
// old here, 2025-09-15 is 91 and 2024-11-05 is 405.
const long kToday = 20437;  // 2025-12-15

// An answer that came back, with no failure set even when the text is empty. A failed answer is
// written out as {"", "reason"}.
DeviceText ok(std::string text) { return {std::move(text), std::nullopt}; }

// A phone with the tracker of the test outputs and otherwise sound settings.
CheckupInputs tracker_phone() {
  // These answers, tracker_indicators and the expected list of the first test belong together: a
  // line changed here can add, drop or move a finding there.
  CheckupInputs in;
  in.props = ok("[ro.boot.verifiedbootstate]: [green]\n[ro.boot.flash.locked]: [1]\n"
                "[ro.build.version.security_patch]: [2025-12-05]\n[ro.product.model]: [Pixel 8]\n");
  in.selinux = ok("Enforcing\n");
  in.root_probe = ok("path=\nuid=2000\n");
  in.settings_global = ok("adb_enabled=1\ndevelopment_settings_enabled=1\npackage_verifier_user_consent=1\n");
  // Two listeners joined by ":". The tracker's is expected as high and the system app's as info,
  // so the value must be split and each entry judged by its own package.
  in.settings_secure = ok(
      "enabled_accessibility_services=com.flashlight.brightpro/com.flashlight.brightpro.KeepAliveService\n"
      "enabled_notification_listeners=com.flashlight.brightpro/com.flashlight.brightpro.NotifyService:"
      "com.android.settings/.Listener\n");
  in.install_allowed = ok("com.flashlight.brightpro\ncom.whatsapp\n");
  in.accessibility = ok(checkup_outputs::kAccessibilityDump);
  in.device_policy = ok(checkup_outputs::kDevicePolicyDump);
  in.packages = ok(checkup_outputs::kPackageDump);
  in.sockets = ok("Netid State Recv-Q Send-Q Local Address:Port Peer Address:Port\n"
                  "tcp   ESTAB 0      0      10.0.2.15:41234    [::ffff:203.0.113.9]:443\n"
                  "tcp   ESTAB 0      0      10.0.2.15:41236    142.250.1.1:443\n");
  // This host differs from the listed spy-panel.example in case and by a subdomain, so a match has
  // to ignore case and look at parent domains too. The host on the second line must stay
  // unreported.
  in.log = ok("12-10 21:05:01.100  4321  4400 I Upload  : posting to https://API.spy-panel.example/v2/up\n"
              "12-10 21:05:02.100  1000  1000 D Wifi    : connected to www.example.org\n");
  // A reading without a failure counts as a finished scan. The digest of 'c's is in
  // tracker_indicators; the one of 'd's is not, and serves the plain list of a later test.
  ScanReading storage;
  storage.files = {{std::string(64, 'c'), "/storage/emulated/0/Download/update.apk"},
                   {std::string(64, 'd'), "/storage/emulated/0/DCIM/a.jpg"}};
  in.storage = storage;
  return in;
}

IndicatorIndex tracker_indicators() {
  IndicatorIndex index;
  // The entries differ in kind and value alone. The shared "SpyTrack" is what an app finding's
  // title shows in parentheses.
  auto add = [&](IndicatorKind kind, std::string value) {
    index.add({kind, std::move(value), "", "Tracker spyware", "SpyTrack", "demo.stix2"});
  };
  add(IndicatorKind::kAppId, "com.flashlight.brightpro");
  add(IndicatorKind::kAppId, "com.hidden.monitor");
  add(IndicatorKind::kDomain, "spy-panel.example");
  add(IndicatorKind::kAddress, "203.0.113.9");
  add(IndicatorKind::kFileSha256, std::string(64, 'c'));
  // Loaded so that cert_indicators has something to look for: when it does not run in the first
  // test, the package dump is the reason and not an empty list.
  add(IndicatorKind::kCertSha256, std::string(64, 'e'));
  return index;
}

using Seen = std::vector<std::pair<std::string, std::string>>;  // check, severity

// Keeps the order of r.findings, so comparing two Seen values checks the sorting as well as the
// content.
Seen seen(const CheckupResult& r) {
  Seen out;
  for (const Finding& f : r.findings) out.emplace_back(f.check, severity_name(f.severity));
  return out;
}

// The reference points into r.checks, so r must outlive it. A check that is absent throws, which
// fails the test with the check's name.
const CheckOutcome& outcome(const CheckupResult& r, const std::string& check) {
  for (const CheckOutcome& c : r.checks)
    if (c.check == check) return c;
  throw std::runtime_error("no check " + check);
}

TEST(Checks, FindTheTrackerEverywhereItShows) {
  CheckupResult r = run_checks(tracker_phone(), tracker_indicators(), kToday);
  // One check can report at several severities, so its findings may stand far apart:
  // notification_listeners is high for the tracker and info for the system app.
  const Seen want{
      {"app_indicators", "critical"},      // the tracker
      {"app_indicators", "critical"},      // removed for the user, code kept
      {"network_addresses", "critical"},   // IPv4-mapped peer
      {"storage_digests", "critical"},
      {"accessibility", "high"},
      {"notification_listeners", "high"},
      {"device_admins", "high"},
      {"permissions", "high"},
      {"log_domains", "high"},
      {"device_admins", "medium"},         // device owner of an app not in the list
      {"unknown_sources", "medium"},       // the sideloaded tracker may install apps
      {"sideloaded", "low"},
      {"sideloaded", "low"},
      {"unknown_sources", "low"},          // a store app may, too
      {"notification_listeners", "info"},  // a system app's listener
      {"developer_options", "info"},
  };
  EXPECT_EQ(seen(r), want);

  // Critical first; the app finding names the label, the evidence is the
  // dump's, and the sideloaded apps come newest first.
  EXPECT_EQ(r.findings[0].title, "Known stalkerware or malware app: com.flashlight.brightpro (SpyTrack)");
  EXPECT_NE(r.findings[0].evidence.find("installerPackageName=null"), std::string::npos);
  EXPECT_NE(r.findings[1].title.find("removed for the user"), std::string::npos);
  std::vector<std::string> sideloaded;
  for (const Finding& f : r.findings)
    if (f.check == "sideloaded") sideloaded.push_back(f.title);
  EXPECT_NE(sideloaded[0].find("com.flashlight.brightpro"), std::string::npos);
  EXPECT_NE(sideloaded[1].find("com.hidden.monitor"), std::string::npos);

  // The package dump prints no certificate digests: said, not "nothing found".
  EXPECT_FALSE(outcome(r, "cert_indicators").ran);
  EXPECT_EQ(outcome(r, "cert_indicators").note, "this phone's package dump shows no certificate digests");
  // A check that ran and matched nothing has its own note, which keeps it apart from one that
  // could not look.
  EXPECT_EQ(outcome(r, "selinux").note, "nothing found");

  nlohmann::json summary = summary_json(r.findings);
  // Info findings are not counted here: 4 + 5 + 2 + 3 make 14 of the 16 findings above.
  EXPECT_EQ(summary, (nlohmann::json{{"critical", 4}, {"high", 5}, {"medium", 2}, {"low", 3}}));
}

TEST(Checks, NothingLoadedIsNeverNothingFound) {
  // The phone is the same as in the first test, so the traces are still there; what is missing is
  // a list to compare them with.
  CheckupResult r = run_checks(tracker_phone(), IndicatorIndex(), kToday);
  for (const char* check : {"app_indicators", "cert_indicators", "network_addresses", "log_domains",
                            "storage_digests"}) {
    const CheckOutcome& c = outcome(r, check);
    EXPECT_FALSE(c.ran) << check;
    EXPECT_NE(c.note.find("loaded: refresh the lists"), std::string::npos) << check << ": " << c.note;
  }
  EXPECT_EQ(outcome(r, "storage_digests").note, "no malware digests loaded: refresh the lists");
  // The checks that need no indicators still ran.
  EXPECT_TRUE(outcome(r, "accessibility").ran);

  // A plain digest list counts as loaded, and is matched by its exact rule.
  IndicatorIndex with_list;
  // This is the digest of a.jpg and not of update.apk, so one of the two scanned files must match.
  with_list.add_list(IndicatorKind::kFileSha256,
                     std::make_shared<const EntrySet>(EntrySet::parse(std::string(64, 'd') + "\n", CommentRule::kLineAsRead)),
                     "malware/malware_hash.txt");
  CheckupResult listed = run_checks(tracker_phone(), with_list, kToday);
  EXPECT_TRUE(outcome(listed, "storage_digests").ran);
  EXPECT_EQ(outcome(listed, "storage_digests").findings, 1u);
}

TEST(Checks, SettingsThatLowerTheGuard) {
  // Each case starts from a fresh tracker_phone. Appending can also override a line, since the
  // parsers let the last one win: a second security_patch line replaces 2025-12-05. Where a case
  // assigns the whole props text instead, it writes the patch date again, so that security_patch
  // stays quiet.
  const struct {
    const char* what;
    std::function<void(CheckupInputs&)> change;
    // Every row ends with developer_options at info, because the phone's global settings have adb
    // and the developer options switched on.
    Seen want;  // findings of the settings checks alone
  } cases[] = {
      {"sound", [](CheckupInputs&) {}, {{"developer_options", "info"}}},
      {"verification off",
       [](CheckupInputs& in) { in.settings_global.text += "package_verifier_enable=0\nverifier_verify_adb_installs=0\n"; },
       {{"package_verification", "medium"}, {"package_verification", "low"}, {"developer_options", "info"}}},
      {"wireless debugging", [](CheckupInputs& in) { in.settings_global.text += "adb_wifi_enabled=1\n"; },
       {{"adb_wifi", "medium"}, {"developer_options", "info"}}},
      {"adb over tcp", [](CheckupInputs& in) { in.props.text += "[service.adb.tcp.port]: [5555]\n"; },
       {{"adb_wifi", "medium"}, {"developer_options", "info"}}},
      {"permissive", [](CheckupInputs& in) { in.selinux.text = "Permissive\n"; },
       {{"selinux", "high"}, {"developer_options", "info"}}},
      {"magisk su", [](CheckupInputs& in) { in.root_probe.text = "path=/system/bin/su\nversion=27.0:MAGISKSU\nuid=2000\n"; },
       {{"root", "high"}, {"developer_options", "info"}}},
      {"root shell", [](CheckupInputs& in) { in.root_probe.text = "path=\nuid=0\n"; },
       {{"root", "high"}, {"developer_options", "info"}}},
      {"unlocked",
       [](CheckupInputs& in) { in.props.text = "[ro.boot.verifiedbootstate]: [orange]\n[ro.boot.flash.locked]: [0]\n[ro.build.version.security_patch]: [2025-12-05]\n"; },
       {{"verified_boot", "high"}, {"developer_options", "info"}}},
      {"custom key",
       [](CheckupInputs& in) { in.props.text = "[ro.boot.verifiedbootstate]: [yellow]\n[ro.build.version.security_patch]: [2025-12-05]\n"; },
       {{"verified_boot", "medium"}, {"developer_options", "info"}}},
      {"patch 91 days", [](CheckupInputs& in) { in.props.text += "[ro.build.version.security_patch]: [2025-09-15]\n"; },
       {{"security_patch", "medium"}, {"developer_options", "info"}}},
      {"patch over a year", [](CheckupInputs& in) { in.props.text += "[ro.build.version.security_patch]: [2024-11-05]\n"; },
       {{"security_patch", "high"}, {"developer_options", "info"}}},
      {"legacy unknown sources", [](CheckupInputs& in) { in.settings_secure.text = "install_non_market_apps=1\n"; },
       {{"unknown_sources", "low"}, {"developer_options", "info"}}},
  };
  // The sockets, log and services of the phone are still checked, so findings of other checks are
  // filtered out before the comparison.
  const std::set<std::string> settings_checks{"unknown_sources", "package_verification", "adb_wifi",
                                              "developer_options", "selinux", "root", "verified_boot",
                                              "security_patch"};
  for (const auto& c : cases) {
    CheckupInputs in = tracker_phone();
    in.packages = ok("");  // no apps: only the settings speak
    // Emptied as well, or unknown_sources would also report the apps allowed to install others.
    in.install_allowed = ok("");
    c.change(in);
    Seen got;
    for (const auto& s : seen(run_checks(in, IndicatorIndex(), kToday)))
      if (settings_checks.count(s.first)) got.push_back(s);
    EXPECT_EQ(got, c.want) << c.what;
  }
  // The patch's age is in the title.
  CheckupInputs old = tracker_phone();
  // Replacing the whole answer drops the boot properties too, so the patch finding is looked up by
  // its check rather than by position.
  old.props.text = "[ro.build.version.security_patch]: [2025-09-15]\n";
  auto r = run_checks(old, IndicatorIndex(), kToday);
  auto patch = std::find_if(r.findings.begin(), r.findings.end(),
                            [](const Finding& f) { return f.check == "security_patch"; });
  // Ends the test when nothing was found, as the next line reads through the iterator.
  ASSERT_NE(patch, r.findings.end());
  EXPECT_EQ(patch->title, "Security patch is 91 days old (2025-09-15)");
}

TEST(Checks, MissingAnswersSayWhy) {
  CheckupInputs in = tracker_phone();
  // Empty text with a reason is a failed answer, unlike ok(""), which is a good answer with
  // nothing in it.
  in.packages = {"", "Error: device offline"};
  in.device_policy = {"", "Error: device offline"};
  // Without a reading, the reason comes from storage_failure and becomes the note as it stands,
  // while the package list's reason gets a lead-in saying what was asked.
  in.storage.reset();
  in.storage_failure = "stopped";
  CheckupResult r = run_checks(in, tracker_indicators(), kToday);
  EXPECT_EQ(outcome(r, "app_indicators").note, "the phone did not answer the package list: Error: device offline");
  EXPECT_FALSE(outcome(r, "device_admins").ran);
  EXPECT_EQ(outcome(r, "storage_digests").note, "stopped");
  // The accessibility check still names the owner, without its package record.
  EXPECT_TRUE(outcome(r, "accessibility").ran);
  // The count is the same as in the first test, though neither the package list nor the device
  // policy could be read.
  EXPECT_EQ(outcome(r, "accessibility").findings, 1u);
}

}  // namespace
}  // namespace adbdeck
