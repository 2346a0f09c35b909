/*
 * Checks how log text becomes findings, counts and a risk level, and how a log dump becomes the
 * values of the log page. A table of sample lines is run twice: line by line, where every expected
 * finding and signature is spelled out, and joined into one log, where order and totals are
 * checked. The helpers flatten an analysis into plain strings so that whole results can be
 * compared at once. The remaining tests build logs of an exact length or repeat count, because the
 * window and the risk levels change at exact numbers.
 */
#include "threats/log_analysis.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

using Json = nlohmann::ordered_json;

// Every finding of an analysis as "list/reason/severity", in list order.
std::vector<std::string> findings(const LogAnalysis& a) {
  // The lists are joined in this fixed order, which is neither log order nor pattern order. The
  // line "ro.debuggable=1" therefore yields the debug finding before the root one, although the
  // root pattern comes first in the table. Expected values in kLines must follow the same order.
  std::vector<std::string> out;
  auto add = [&](const char* name, const std::vector<LogFinding>& list) {
    for (const auto& f : list) out.push_back(std::string(name) + "/" + f.reason + "/" + f.severity);
  };
  add("suspicious_entries", a.suspicious_entries);
  add("crash_analysis", a.crash_analysis);
  add("permission_violations", a.permission_violations);
  add("root_indicators", a.root_indicators);
  add("vpn_abuse", a.vpn_abuse);
  return out;
}

// Keeps the order of known_threats. Within one line that is the order of the signature table, not
// of the text: "SIGSEGV in libgui.so" gives libgui.so first.
std::vector<std::string> signatures(const LogAnalysis& a) {
  std::vector<std::string> out;
  for (const auto& t : a.known_threats) out.push_back(t.signature);
  return out;
}

// These must equal the strings findings() builds. The VPN reason holds a slash of its own, so the
// strings are compared whole or by their ending and cannot be split at slashes.
constexpr const char* kRoot = "root_indicators/Potential root access detected/high";
constexpr const char* kVpn = "vpn_abuse/VPN/Proxy activity detected/high";
constexpr const char* kPermission = "permission_violations/Permission violation detected/medium";
constexpr const char* kCrash = "crash_analysis/Crash or critical error detected/medium";
constexpr const char* kInjection = "suspicious_entries/Code injection attempt detected/medium";
constexpr const char* kDebug = "suspicious_entries/Debug mode detected/medium";
constexpr const char* kSuspicious = "suspicious_entries/Suspicious activity detected/medium";
constexpr const char* kSuspiciousHigh = "suspicious_entries/Suspicious activity detected/high";

// Both vectors are compared with order and repeats. A line that matches two patterns of one list
// needs its constant twice, as the com.nordvpn line does: it matches the general "vpn" pattern and
// the package pattern.
struct LineCase {
  const char* line;
  std::vector<std::string> findings;
  std::vector<std::string> signatures;
};

// Lines in logcat's threadtime form, one per pattern and per amended case.
const LineCase kLines[] = {
    // Pattern 1 wants whole words or path components.
    {"03-17 16:13:40.102  2227  2227 I Magisk  : su: request from uid 10123 granted", {kRoot}, {}},
    {"03-17 16:13:40.103  4242  4242 I sh      : exec /data/adb/magisk/busybox mount", {kRoot}, {}},
    {"03-17 16:13:40.104  4242  4242 W sh      : /system/xbin/su -c id", {kRoot},
     {"/system/xbin/su"}},
    {"03-17 16:13:40.105  4242  4242 I vold    : REMOUNT /system read-write", {kRoot}, {}},
    {"03-17 16:13:40.106  1702  1815 D ActivityThread: onResume called for ActivityRecord{de9231d}",
     {}, {}},
    {"03-17 16:13:40.107  1702  2639 D PowerManagerService: result=0 success=true ensureLocked",
     {}, {}},
    {"03-17 16:13:40.108  2227  2227 I Launcher: rootView sudo superusers insurance resume", {}, {}},
    // Pattern 2 to 13.
    {"03-17 16:14:01.210  3101  3120 W ContentProvider: possible SQL injection in selection", {kInjection}, {}},
    {"03-17 16:14:01.211  3101  3101 I chromium: [INFO:CONSOLE(1)] \"eval(atob('ZXZpbA=='))\"",
     {kSuspicious}, {}},
    {"03-17 16:14:02.331  1702  3697 W ActivityManager: Permission Denial: broadcasting Intent "
     "{ act=android.intent.action.BOOT_COMPLETED } from com.evil (pid=4242, uid=10199)",
     {kPermission}, {}},
    {"03-17 16:14:02.332  1702  3697 W PackageManager: com.evil violates signature permission "
     "android.permission.INSTALL_PACKAGES", {kPermission}, {}},
    {"03-17 16:14:02.333  4242  4250 W frida   : Injecting into pid 3101", {kInjection},
     {"injecting into"}},
    {"03-17 16:14:02.334  1702  2010 I ConnectivityService: Proxy changed to 10.8.0.1:3128", {kVpn}, {}},
    {"03-17 16:14:02.335  1702  2010 D ConnectivityService: com.nordvpn.android connected",
     {kVpn, kVpn}, {}},
    {"03-17 16:14:02.336  1702  1815 I ActivityManager: Start proc 4242:com.cerberus.app/u0a199",
     {kSuspiciousHigh}, {}},
    {"03-17 16:14:02.337  1702  1815 D PackageManager: flags=[ DEBUGGABLE HAS_CODE ]", {kDebug}, {}},
    {"03-17 16:14:02.338  4242  4261 F libc    : Fatal signal 6 (SIGABRT), code -1 (SI_QUEUE) in "
     "tid 4261 (RenderThread)", {kCrash}, {}},
    {"03-17 16:14:02.339  1702  1815 I DeviceIdleController: com.evil asked to ignore battery "
     "optimization", {kSuspicious}, {}},
    {"03-17 16:14:02.340  1702  1815 W AccessibilityManagerService: enabling Accessibility Service "
     "com.evil/.Svc", {kSuspicious}, {}},
    // Short lines whose words decide a finding's list and severity.
    {"ro.debuggable=1", {kDebug, kRoot}, {"ro.debuggable=1"}},
    {"SIGSEGV in libgui.so", {kCrash}, {"libgui.so", "SIGSEGV"}},
    {"Using com.surfshark.vpnclient", {kVpn, kVpn}, {}},
    {"ANUBIS COM.ANUBIS", {kSuspiciousHigh}, {"com.anubis"}},
    {"Error: ADB not found. Please ensure ADB is installed and in PATH.", {}, {}},
    {"Error: Command timed out", {}, {}},
};

// Each sample is analysed alone and has no line feed, so it is exactly one line. The sample is
// printed with a failure, since the loop would otherwise hide which row broke.
TEST(AnalyzeLogs, EachLineItsFindingsListsAndSignaturesInTableOrder) {
  for (const auto& c : kLines) {
    auto a = analyze_logs_for_malicious_activity(c.line);
    EXPECT_EQ(findings(a), c.findings) << c.line;
    EXPECT_EQ(signatures(a), c.signatures) << c.line;
    EXPECT_EQ(a.stats.total_lines, 1) << c.line;
    // Signature matches do not count here, only pattern findings. A line with two findings adds
    // two, so this number can exceed the number of lines.
    EXPECT_EQ(a.stats.suspicious_lines, int64_t(c.findings.size())) << c.line;
    int64_t high = int64_t(c.signatures.size());
    // ends_with adds 1 or 0. For "ro.debuggable=1" the sum starts at 1 for its signature, the
    // medium debug finding adds nothing and the high root finding adds 1, giving 2.
    for (const auto& f : c.findings) high += f.ends_with("/high");
    EXPECT_EQ(a.stats.critical_lines, high) << c.line;
    for (const auto& f : a.root_indicators) EXPECT_EQ(f.line, c.line);
    for (const auto& t : a.known_threats) EXPECT_EQ(t.severity, "high");
  }
}

// Joins all samples with CRLF endings, which shows that findings from different lines do not
// disturb each other and that only the line feed separates lines.
TEST(AnalyzeLogs, FindingsKeepLogOrderAndWholeLines) {
  std::string text;
  for (const auto& c : kLines) text += std::string(c.line) + "\r\n";
  auto a = analyze_logs_for_malicious_activity(text);
  // The line feed after the last sample leaves one empty piece, hence the extra 1: 25 samples give
  // 26 lines.
  EXPECT_EQ(a.stats.total_lines, int64_t(std::size(kLines)) + 1);
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // list. A new sample in kLines that matches a signature changes this number and the indexes.
  ASSERT_EQ(a.known_threats.size(), 6u);
  EXPECT_EQ(a.known_threats[0].line, std::string(kLines[2].line) + "\r");  // CR stays
  EXPECT_EQ(a.known_threats[0].description, "SU binary (root access)");
  EXPECT_EQ(a.known_threats[1].signature, "injecting into");
  EXPECT_EQ(a.known_threats[2].signature, "ro.debuggable=1");
  EXPECT_EQ(a.known_threats[3].signature, "libgui.so");
  EXPECT_EQ(a.known_threats[4].signature, "SIGSEGV");
  EXPECT_EQ(a.known_threats[5].signature, "com.anubis");
  // Four root samples at the top of the table plus "ro.debuggable=1". The VPN count is also 5: one
  // from the proxy line and two each from the nordvpn and surfshark lines.
  EXPECT_EQ(a.root_indicators.size(), 5u);
  EXPECT_EQ(a.vpn_abuse.size(), 5u);
  EXPECT_EQ(a.overall_risk, "critical");
}

TEST(AnalyzeLogs, LineCountingAndTheWindow) {
  // Empty text counts as no lines at all, although splitting it would give one empty piece. The
  // comparison uses ordered_json, so the order of the keys is checked along with the values.
  EXPECT_EQ(to_json(analyze_logs_for_malicious_activity("")),
            (Json{{"suspicious_entries", Json::array()},
                  {"known_threats", Json::array()},
                  {"crash_analysis", Json::array()},
                  {"permission_violations", Json::array()},
                  {"root_indicators", Json::array()},
                  {"vpn_abuse", Json::array()},
                  {"overall_risk", "low"},
                  {"stats", {{"total_lines", 0}, {"suspicious_lines", 0}, {"critical_lines", 0}}}}));
  // The pieces are "a", an empty one, "b" and the empty one after the final line feed. By the same
  // rule a lone line feed makes two.
  EXPECT_EQ(analyze_logs_for_malicious_activity("a\n\nb\n").stats.total_lines, 4);
  EXPECT_EQ(analyze_logs_for_malicious_activity("\n").stats.total_lines, 2);
  EXPECT_EQ(analyze_logs_for_malicious_activity("  \n\t\r\n").stats.suspicious_lines, 0);

  std::string filler;
  // 9,999 lines leave room for exactly one more in a window of 10,000, so adding one or two lines
  // tests both sides of the limit.
  for (int i = 0; i < 9999; ++i) filler += "03-17 16:13:38.859  2227  2227 D TextView: visible\n";
  // 10,001 pieces: the first line (a finding) falls out of the window.
  auto out = analyze_logs_for_malicious_activity("tunnel up\n" + filler + "last");
  EXPECT_EQ(out.stats.total_lines, 10000);
  EXPECT_TRUE(out.vpn_abuse.empty());
  // 10,000 pieces: it is in.
  auto in = analyze_logs_for_malicious_activity("tunnel up\n" + filler.substr(0, filler.size() - 1));
  // Cutting the final line feed off the filler avoids an empty last piece, so the count is 1 +
  // 9,999 = 10,000 and the first line stays.
  EXPECT_EQ(in.stats.total_lines, 10000);
  EXPECT_EQ(in.vpn_abuse.size(), 1u);
  // 10,005 pieces: five lines fall out, the window starts at "tunnel a".
  std::string text = "x\nx\nx\nx\nx\ntunnel a\n";
  // The sum is 5 + 1 + 9,997 + 2 = 10,005. The "tunnel a" line is the first one kept, so an error
  // of one line in the cut would lose it or show up in the total.
  for (int i = 0; i < 9997; ++i) text += "03-17 16:13:38.861  2227  2227 D TextView: gone\n";
  auto five = analyze_logs_for_malicious_activity(text + "tunnel b\nx");
  EXPECT_EQ(five.stats.total_lines, 10000);
  ASSERT_EQ(five.vpn_abuse.size(), 2u);
  EXPECT_EQ(five.vpn_abuse[0].line, "tunnel a");
  EXPECT_EQ(five.vpn_abuse[1].line, "tunnel b");
}

TEST(AnalyzeLogs, RiskThresholds) {
  // Each copy gives one finding, so n is the number of findings. The empty piece after the last
  // line feed matches nothing and does not affect the risk.
  auto repeat = [](const char* line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(line) + "\n";
    return analyze_logs_for_malicious_activity(s);
  };
  // Matches a single medium pattern and no signature, which isolates the effect of the number of
  // findings from that of severity.
  const char* denial = "W ActivityManager: Permission Denial: a";
  EXPECT_EQ(repeat(denial, 2).overall_risk, "low");
  EXPECT_EQ(repeat(denial, 3).overall_risk, "medium");
  EXPECT_EQ(repeat(denial, 5).overall_risk, "medium");
  // The sixth medium finding lifts the risk to high while critical_lines is still 0, so the number
  // of findings alone can reach that level.
  auto six = repeat(denial, 6);
  EXPECT_EQ(six.overall_risk, "high");
  EXPECT_EQ(six.stats.critical_lines, 0);
  // A single high finding is enough for high, where a single medium one would stay low. Three keep
  // it there and the fourth makes it critical.
  EXPECT_EQ(repeat("tunnel opened", 1).overall_risk, "high");
  EXPECT_EQ(repeat("tunnel opened", 3).overall_risk, "high");
  auto four = repeat("tunnel opened", 4);
  EXPECT_EQ(four.stats.critical_lines, 4);
  EXPECT_EQ(four.overall_risk, "critical");
}

TEST(AnalyzeLogs, PatternDescriptionsComeFromTheTable) {
  // The indexes tie this test to the order of kDetectionPatterns, so inserting a pattern before
  // one of them means changing them. Entry 8 has the same reason as the fallback; entries 0 and 7
  // are the ones that prove the lookup.
  EXPECT_EQ(get_pattern_description(kDetectionPatterns[7].text), kVpnReason);  // VPN packages
  EXPECT_EQ(get_pattern_description(kDetectionPatterns[8].text), kSuspiciousReason);
  EXPECT_EQ(get_pattern_description(kDetectionPatterns[0].text), kRootReason);
  EXPECT_EQ(get_pattern_description("not a pattern"), kSuspiciousReason);
}

TEST(LogPage, FailedDumpIsAnErrorNotALog) {
  // With the flag set to true the text is the failure message. It must move to the error field and
  // leave the log empty, so that no line of it is counted or scored.
  auto failed = log_page_values(CommandResult{"Error: ADB not found. Please ensure ADB is installed.", true});
  EXPECT_EQ(failed.error.value_or(""), "Error: ADB not found. Please ensure ADB is installed.");
  EXPECT_EQ(failed.device_logs, "");
  EXPECT_EQ(failed.security_analysis.stats.total_lines, 0);
  auto ok = log_page_values(CommandResult{"tunnel\n", false});
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.device_logs, "tunnel\n");
  EXPECT_EQ(ok.security_analysis.vpn_abuse.size(), 1u);
}

TEST(LogPage, ShowsTheAnalysedLinesWholeAndCountsTheOnesBefore) {
  std::string text;
  // The numbers in the text start at 1, so a line's own number minus the earlier lines gives its
  // place in the window.
  for (int i = 1; i <= 10005; ++i) text += "line " + std::to_string(i) + (i == 10003 ? " tunnel" : "") + "\n";
  auto v = log_page_values(CommandResult{text, false});
  // 10,006 pieces (the last one empty): the first six are before the window.
  EXPECT_EQ(v.earlier_lines, 6u);
  EXPECT_EQ(v.device_logs.substr(0, 8), "line 7\nl");
  EXPECT_EQ(v.security_analysis.stats.total_lines, 10000);
  // A finding knows its line in the window, so the page can show it.
  ASSERT_EQ(v.security_analysis.vpn_abuse.size(), 1u);
  EXPECT_EQ(v.security_analysis.vpn_abuse[0].line_number, 10003 - 6);

  auto short_log = log_page_values(CommandResult{"a\n\nx tunnel\nlibgui.so\n", false});
  // The whole dump fits, so window numbers and dump numbers agree. The blank second line is
  // counted too, which puts the tunnel line at 3 and libgui.so at 4.
  EXPECT_EQ(short_log.earlier_lines, 0u);
  EXPECT_EQ(short_log.device_logs, "a\n\nx tunnel\nlibgui.so\n");
  EXPECT_EQ(short_log.security_analysis.vpn_abuse.at(0).line_number, 3);
  EXPECT_EQ(short_log.security_analysis.known_threats.at(0).line_number, 4);
}

}  // namespace
}  // namespace adbdeck
