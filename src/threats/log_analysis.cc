/*
 * Searches the tail of a log dump for fixed patterns and signatures and grades what it finds. A
 * combined expression jumps from one line with a hit to the next, and a set match then names the
 * hits on that line, which become findings and counters and finally a risk level. The hit numbers
 * tie the two halves together: patterns come first and signatures after them, in table order.
 * `log_page_values` runs this on a command's output and returns the text that was searched beside
 * the findings.
 */
#include "threats/log_analysis.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace adbdeck {
namespace {

constexpr size_t kPatterns = kDetectionPatterns.size();
constexpr size_t kSignatures = kKnownThreatSignatures.size();

RE2::Options matching_options() {
  RE2::Options o;
  // Log text is bytes, not always valid UTF-8; the patterns are ASCII, so
  // Latin-1 reading ignores ASCII letter case and nothing else.
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_case_sensitive(false);
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  return o;
}

// The 13 patterns and the 11 signatures (as quoted literals) compiled once:
// one search over the window finds the next line with anything in it, and a
// set match on that line tells which of the 24 it holds.
class Matchers {
 public:
  Matchers() : set_(matching_options(), RE2::UNANCHORED) {
    std::string any;
    auto add = [&](const std::string& re) {
      // `Add` numbers expressions in the order they are added, and `singles_` grows in step, so
      // both ways of matching in `which` report the same numbers.
      if (set_.Add(re, nullptr) < 0) throw std::logic_error("bad pattern " + re);
      singles_.push_back(std::make_unique<RE2>(re, matching_options()));
      any += (any.empty() ? "(?:" : "|(?:") + re + ")";
    };
    // Patterns must be added before signatures, since the analysis tells them apart by index. For
    // x and y the combined text becomes `(?:x)|(?:y)`.
    for (const auto& p : kDetectionPatterns) add(std::string(p.text));
    for (const auto& s : kKnownThreatSignatures) add(RE2::QuoteMeta(s.signature));
    if (!set_.Compile()) throw std::logic_error("pattern set does not compile");
    any_ = std::make_unique<RE2>(any, matching_options());
    if (!any_->ok()) throw std::logic_error("combined pattern does not compile");
  }

  // Where the next line with a match ends its match, or npos.
  size_t next_match_end(std::string_view text, size_t from) const {
    re2::StringPiece m;
    // `m` points into `text`, so the result is an offset from the start of the text, not from
    // `from`.
    if (!any_->Match(text, from, text.size(), RE2::UNANCHORED, &m, 1)) return std::string_view::npos;
    return size_t(m.data() - text.data()) + m.size();
  }

  // Which of the 24 match `line`, ascending.
  std::vector<int> which(std::string_view line) const {
    std::vector<int> hits;
    RE2::Set::ErrorInfo info;
    if (set_.Match(line, &hits, &info)) {
      std::sort(hits.begin(), hits.end());
      return hits;
    }
    hits.clear();
    // The set returns false both for no match and for an error; this is the plain no-match case.
    if (info.kind == RE2::Set::kNoError) return hits;
    // The set's automaton ran out of memory on this line: ask each alone.
    for (size_t i = 0; i < singles_.size(); ++i)
      if (RE2::PartialMatch(line, *singles_[i])) hits.push_back(int(i));
    return hits;
  }

 private:
  RE2::Set set_;
  std::vector<std::unique_ptr<RE2>> singles_;
  std::unique_ptr<RE2> any_;
};

const Matchers& matchers() {
  // Built on the first call and shared from then on. The language makes this initialization
  // thread-safe, and if the constructor throws, the next call tries again.
  static const Matchers compiled;
  return compiled;
}

std::vector<LogFinding>& list_of(LogAnalysis& a, FindingList list) {
  switch (list) {
    case FindingList::kCrashAnalysis: return a.crash_analysis;
    case FindingList::kPermissionViolations: return a.permission_violations;
    case FindingList::kRootIndicators: return a.root_indicators;
    case FindingList::kVpnAbuse: return a.vpn_abuse;
    case FindingList::kSuspiciousEntries: break;
  }
  return a.suspicious_entries;
}

bool blank(std::string_view line) {
  for (char c : line)
    if (!(c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')) return false;
  return true;
}

nlohmann::ordered_json findings_json(const std::vector<LogFinding>& list) {
  auto j = nlohmann::ordered_json::array();
  for (const auto& f : list)
    j.push_back({{"line", f.line}, {"reason", f.reason}, {"severity", f.severity}, {"line_number", f.line_number}});
  return j;
}

}  // namespace

LogWindow analysis_window(std::string_view logs) {
  // The text after the 10,000th line feed from the end.
  size_t window_start = 0;
  size_t feeds = 0;
  // Walks back one line feed at a time; `end` moves onto the feed just found, so the next search
  // excludes it. With a limit of 2, "a\nb\nc" has feeds at 3 and 1, so the window starts at 2 and
  // holds "b\nc", with one earlier line. If there are fewer feeds than the limit, the start stays
  // 0 and the whole text is used.
  for (size_t end = logs.size(); feeds < kAnalysisWindowLines;) {
    const void* nl = end ? memrchr(logs.data(), '\n', end) : nullptr;
    if (!nl) break;
    end = size_t(static_cast<const char*>(nl) - logs.data());
    ++feeds;
    if (feeds == kAnalysisWindowLines) window_start = end + 1;
  }
  const std::string_view before = logs.substr(0, window_start);
  return {logs.substr(window_start), size_t(std::count(before.begin(), before.end(), '\n'))};
}

LogAnalysis analyze_logs_for_malicious_activity(std::string_view logs) {
  LogAnalysis a;
  if (logs.empty()) return a;

  // A view into `logs`, so that text must outlive the loop. The findings copy their lines and do
  // not depend on it afterwards.
  const std::string_view window = analysis_window(logs).text;
  // One more than the feeds: text ending in a line feed counts an empty last line.
  a.stats.total_lines = int64_t(std::count(window.begin(), window.end(), '\n') + 1);
  // Line numbers are counted as the matches move down the window.
  size_t counted_to = 0;
  int64_t line_number = 1;

  const Matchers& m = matchers();
  size_t pos = 0;
  while (pos < window.size()) {
    size_t hit_end = m.next_match_end(window, pos);
    if (hit_end == std::string_view::npos) break;
    // No pattern crosses a line feed, so the match lies within one line.
    size_t line_start = pos;
    if (hit_end > pos) {
      // Looks for the last feed before the match's final character. For "ok\nsu x" with a match on
      // "su", `hit_end` is 5, bytes 0 to 3 are searched, the feed is at 2 and the line starts at
      // 3.
      const void* nl = memrchr(window.data() + pos, '\n', hit_end - 1 - pos);
      if (nl) line_start = size_t(static_cast<const char*>(nl) - window.data()) + 1;
    }
    size_t line_end = window.find('\n', hit_end > 0 ? hit_end - 1 : 0);
    if (line_end == std::string_view::npos) line_end = window.size();
    // Continuing after the whole line means no line is reported twice and the loop always
    // advances. On the last line this is one past the end, which the loop condition accepts.
    pos = line_end + 1;
    const std::string_view line = window.substr(line_start, line_end - line_start);
    if (blank(line)) continue;
    line_number += std::count(window.begin() + counted_to, window.begin() + line_start, '\n');
    counted_to = line_start;
    // Each hit is recorded and counted separately, so the counters count hits rather than lines.
    // One line with two high-severity patterns and one signature adds 2 to `suspicious_lines` and
    // 3 to `critical_lines`.
    for (int i : m.which(line)) {
      if (size_t(i) < kPatterns) {
        const auto& p = kDetectionPatterns[size_t(i)];
        list_of(a, p.list).push_back(LogFinding{std::string(line), std::string(p.reason),
                                                std::string(p.severity), line_number});
        ++a.stats.suspicious_lines;
        if (p.severity == "high") ++a.stats.critical_lines;
      } else {
        // Signature numbers start after the patterns: with 13 patterns, hit 15 is signature 2.
        const auto& s = kKnownThreatSignatures[size_t(i) - kPatterns];
        a.known_threats.push_back(ThreatMatch{std::string(line), std::string(s.signature),
                                              std::string(s.description), "high", line_number});
        ++a.stats.critical_lines;
      }
    }
  }

  // Four critical hits give "critical"; one to three, or at least six suspicious ones, give
  // "high"; three to five suspicious ones give "medium". Below that the initial value stays.
  if (a.stats.critical_lines > 3)
    a.overall_risk = "critical";
  else if (a.stats.critical_lines > 0 || a.stats.suspicious_lines > 5)
    a.overall_risk = "high";
  else if (a.stats.suspicious_lines > 2)
    a.overall_risk = "medium";
  return a;
}

// Compares the exact pattern text; an unknown pattern gets the general reason.
std::string_view get_pattern_description(std::string_view pattern) {
  for (const auto& p : kDetectionPatterns)
    if (p.text == pattern) return p.reason;
  return kSuspiciousReason;
}

nlohmann::ordered_json to_json(const LogAnalysis& a) {
  nlohmann::ordered_json j;
  j["suspicious_entries"] = findings_json(a.suspicious_entries);
  j["known_threats"] = nlohmann::ordered_json::array();
  for (const auto& t : a.known_threats)
    j["known_threats"].push_back({{"line", t.line},
                                  {"signature", t.signature},
                                  {"description", t.description},
                                  {"severity", t.severity},
                                  {"line_number", t.line_number}});
  j["crash_analysis"] = findings_json(a.crash_analysis);
  j["permission_violations"] = findings_json(a.permission_violations);
  j["root_indicators"] = findings_json(a.root_indicators);
  j["vpn_abuse"] = findings_json(a.vpn_abuse);
  j["overall_risk"] = a.overall_risk;
  j["stats"] = {{"total_lines", a.stats.total_lines},
                {"suspicious_lines", a.stats.suspicious_lines},
                {"critical_lines", a.stats.critical_lines}};
  return j;
}

LogPageValues log_page_values(const CommandResult& dump) {
  LogPageValues v;
  // For a failed command the text is the error message, so it is not analyzed as a log.
  if (dump.failed) {
    v.error = dump.text;
    return v;
  }
  v.security_analysis = analyze_logs_for_malicious_activity(dump.text);
  // The same text gives the same window as in the analysis, so a finding's `line_number` counts
  // lines within `device_logs`, not within the full dump.
  LogWindow window = analysis_window(dump.text);
  v.device_logs = std::string(window.text);
  v.earlier_lines = window.earlier_lines;
  return v;
}

}  // namespace adbdeck
