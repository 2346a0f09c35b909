// Scoring the device log for signs of rooting, code injection, VPN and proxy
// use, permission violations, crashes and known threats. Pure: text in,
// record out; nothing kept between calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"

namespace adbdeck {

struct LogFinding {
  std::string line;  // the whole log line, unchanged
  std::string reason;
  std::string severity;  // "medium" or "high"
  int64_t line_number = 0;  // 1-based within the analysed window, so a page can show the line
};

struct ThreatMatch {
  std::string line;
  std::string signature;
  std::string description;
  std::string severity;  // always "high"
  int64_t line_number = 0;
};

struct LogStats {
  int64_t total_lines = 0;       // lines in the analysed window, blank ones included
  int64_t suspicious_lines = 0;  // (line, pattern) findings
  int64_t critical_lines = 0;    // "high" findings plus (line, signature) matches
};

struct LogAnalysis {
  std::vector<LogFinding> suspicious_entries;
  std::vector<ThreatMatch> known_threats;
  std::vector<LogFinding> crash_analysis;
  std::vector<LogFinding> permission_violations;
  std::vector<LogFinding> root_indicators;
  std::vector<LogFinding> vpn_abuse;
  std::string overall_risk = "low";  // "low", "medium", "high" or "critical"
  LogStats stats;
};

enum class FindingList {
  kSuspiciousEntries,
  kCrashAnalysis,
  kPermissionViolations,
  kRootIndicators,
  kVpnAbuse,
};

// Each pattern is searched anywhere in a line, letter case ignored. The
// finding's text, list and severity belong to the pattern.
struct DetectionPattern {
  std::string_view text;
  std::string_view reason;
  FindingList list;
  std::string_view severity;
};

inline constexpr std::string_view kRootReason = "Potential root access detected";
inline constexpr std::string_view kVpnReason = "VPN/Proxy activity detected";
inline constexpr std::string_view kPermissionReason = "Permission violation detected";
inline constexpr std::string_view kCrashReason = "Crash or critical error detected";
inline constexpr std::string_view kInjectionReason = "Code injection attempt detected";
inline constexpr std::string_view kDebugReason = "Debug mode detected";
inline constexpr std::string_view kSuspiciousReason = "Suspicious activity detected";

inline constexpr std::array<DetectionPattern, 13> kDetectionPatterns{{
    // Root tools match as whole words or path components only: "su" and
    // "root" are inside onResume, result, success, ensure and countless
    // other words of every log.
    {R"(\b(root|su|superuser|magisk|xposed|kingroot|towelroot|ro.debuggable=1|rootcloak|framaroot|busybox|remount)\b|/system/xbin/su\b|/system/bin/su\b)",
     kRootReason, FindingList::kRootIndicators, "high"},
    {R"((sql injection|sqlite injection|content provider injection))", kInjectionReason,
     FindingList::kSuspiciousEntries, "medium"},
    {R"((javascript:|eval\(|exec\(|load\(|fromCharCode))", kSuspiciousReason,
     FindingList::kSuspiciousEntries, "medium"},
    {R"(Permission Denial:|SecurityException)", kPermissionReason,
     FindingList::kPermissionViolations, "medium"},
    {R"(violates \w+ permission)", kPermissionReason, FindingList::kPermissionViolations,
     "medium"},
    {R"(injecting into|hooking|ptrace)", kInjectionReason, FindingList::kSuspiciousEntries,
     "medium"},
    {R"(vpn|proxy|tunnel)", kVpnReason, FindingList::kVpnAbuse, "high"},
    {R"(com\.(?:hidemyass|hotspotshield|tunnelbear|expressvpn|nordvpn|vyprvpn|windscribe|surfshark))",
     kVpnReason, FindingList::kVpnAbuse, "high"},
    {R"(com\.(?:faketoken|bankbot|anubis|cerberus|spyware))", kSuspiciousReason,
     FindingList::kSuspiciousEntries, "high"},
    {R"(DEBUGGABLE|ro\.debuggable=1)", kDebugReason, FindingList::kSuspiciousEntries, "medium"},
    {R"(SIGSEGV|SIGABRT|SIGILL|SIGFPE|SIGBUS|Native crash)", kCrashReason,
     FindingList::kCrashAnalysis, "medium"},
    {R"(ignore battery optimization)", kSuspiciousReason, FindingList::kSuspiciousEntries,
     "medium"},
    {R"(accessibility service)", kSuspiciousReason, FindingList::kSuspiciousEntries, "medium"},
}};

// Plain substrings, letter case ignored; the points are literal points.
struct ThreatSignature {
  std::string_view signature;
  std::string_view description;
};

inline constexpr std::array<ThreatSignature, 11> kKnownThreatSignatures{{
    {"com.anubis", "Anubis banking trojan"},
    {"com.faketoken", "Faketoken malware"},
    {"com.bankbot.trojan", "BankBot trojan"},
    {"libbinder.so", "Exploited system library"},
    {"libgui.so", "Potential library hijack"},
    {"com.vivavpn.vpn", "Suspicious VPN application"},
    {"ro.debuggable=1", "Device in debug mode"},
    {"/system/xbin/su", "SU binary (root access)"},
    {"SIGSEGV", "Native crash (potential exploit)"},
    {"ptrace", "Debugging detected"},
    {"injecting into", "Code injection behavior"},
}};

inline constexpr size_t kAnalysisWindowLines = 10000;

// Analyses the last 10,000 pieces of `logs` split at each line feed (a final
// line feed leaves an empty last piece; a CR stays part of its line).
LogAnalysis analyze_logs_for_malicious_activity(std::string_view logs);

// The finding text of one of the detection patterns (by its text), or
// "Suspicious activity detected" for any other text.
std::string_view get_pattern_description(std::string_view pattern);

nlohmann::ordered_json to_json(const LogAnalysis& analysis);

// The analysed window of `logs`: its last 10,000 pieces split at each line
// feed, and how many lines came before them.
struct LogWindow {
  std::string_view text;
  size_t earlier_lines = 0;
};
LogWindow analysis_window(std::string_view logs);

// What the log page shows.
inline constexpr const char* kLogDumpCommand = "logcat -d";
inline constexpr int kLogDumpTimeLimitSeconds = 15;

// The page shows exactly the lines that were analysed (whole lines, so
// every finding's line is in the view and can be jumped to); the page
// draws only the part on screen, and says how many earlier lines of the
// dump were neither analysed nor shown.
struct LogPageValues {
  std::string device_logs;         // the analysed window
  size_t earlier_lines = 0;        // lines of the dump before it
  LogAnalysis security_analysis;   // over that window
  std::optional<std::string> error;  // the dump's failure text, shown as an error
};

// From the dump's run: a failed dump is an error with an empty analysis, not
// a log to score.
LogPageValues log_page_values(const CommandResult& dump);

}  // namespace adbdeck
