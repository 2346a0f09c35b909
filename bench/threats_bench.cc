// Figures for threat scanning, each beside its reference tool:
//  - the log analyser over 10,000 lines of real logcat text versus
//    `grep -E -i -c` with the thirteen detection patterns on the same text
//    (one grep with all thirteen, and thirteen greps one after another);
//  - reading the digest list and the address list into their lookup sets,
//    fresh and through the cache, versus `wc -l` on the same file.
// The inputs come from ../shared (recorded real outputs and lists); parts
// whose input is absent are skipped with a message.
// Usage: threats_bench [RUNS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "device_bridge/process.h"
#include "indicators/threat_list.h"
#include "threats/log_analysis.h"

namespace fs = std::filesystem;
using namespace adbdeck;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kShared = fs::path(ADBDECK_SOURCE_DIR) / ".." / "shared";

struct Figure {
  double best_ms;
  double median_ms;
};

Figure measure(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

void run_tool(const std::vector<std::string>& argv) {
  ProcessRequest request;
  request.argv = argv;
  auto outcome = run_process(request);
  if (outcome.kind != ProcessOutcome::Kind::kExited || outcome.exit_status > 1) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), outcome.err.c_str());
    std::exit(1);
  }
}

void row(const char* what, Figure f) {
  std::printf("  %-52s best %8.2f ms   median %8.2f ms\n", what, f.best_ms, f.median_ms);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// GNU grep -E has no (?:...) groups; plain groups mean the same for a count.
std::string as_ere(std::string_view re2_pattern) {
  std::string s(re2_pattern);
  for (size_t at; (at = s.find("(?:")) != std::string::npos;) s.erase(at + 1, 2);
  return s;
}

void bench_analyser(int runs) {
  const fs::path source = kShared / "fixtures" / "android" / "logcat-android-2k.txt";
  if (!fs::exists(source)) {
    std::printf("analyser: skipped, %s is absent\n", source.c_str());
    return;
  }
  const std::string recorded = read_file(source);
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < recorded.size();) {
    size_t nl = recorded.find('\n', pos);
    if (nl == std::string::npos) nl = recorded.size();
    if (nl > pos) lines.push_back(std::string_view(recorded).substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::string text;
  for (size_t i = 0; i < kAnalysisWindowLines; ++i) (text += lines[i % lines.size()]) += '\n';
  char path[] = "/tmp/adbdeck-bench-log-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) std::exit(1);
  close(fd);

  std::printf("analyser: %zu lines, %zu bytes of logcat (threadtime) text\n",
              kAnalysisWindowLines, text.size());
  auto first = measure(1, [&] { analyze_logs_for_malicious_activity(text); });
  LogAnalysis result;
  auto warm = measure(runs, [&] { result = analyze_logs_for_malicious_activity(text); });
  std::vector<std::string> all{"grep", "-E", "-i", "-c"};
  for (const auto& p : kDetectionPatterns) {
    all.push_back("-e");
    all.push_back(as_ere(p.text));
  }
  all.push_back(path);
  auto grep_one = measure(runs, [&] { run_tool(all); });
  // Whole-word matching (\b) sends grep down a slower path; the same
  // patterns without it are the fairer reference for raw speed.
  std::vector<std::string> plain{"grep", "-E", "-i", "-c"};
  for (const auto& p : kDetectionPatterns) {
    std::string ere = as_ere(p.text);
    for (size_t at; (at = ere.find("\\b")) != std::string::npos;) ere.erase(at, 2);
    plain.push_back("-e");
    plain.push_back(ere);
  }
  plain.push_back(path);
  auto grep_plain = measure(runs, [&] { run_tool(plain); });
  auto grep_each = measure(std::max(3, runs / 4), [&] {
    for (const auto& p : kDetectionPatterns) run_tool({"grep", "-E", "-i", "-c", as_ere(p.text), path});
  });
  row("analyze_logs_for_malicious_activity, first call", first);
  row("analyze_logs_for_malicious_activity", warm);
  row("grep -E -i -c, the 13 patterns in one run", grep_one);
  row("grep -E -i -c, the same without whole-word marks", grep_plain);
  row("grep -E -i -c, 13 runs (one per pattern)", grep_each);
  std::printf("  ratio analyser / one grep: %.2f (best), %.2f (median); / grep without \\b: %.2f "
              "(best), %.2f (median)\n",
              warm.best_ms / grep_one.best_ms, warm.median_ms / grep_one.median_ms,
              warm.best_ms / grep_plain.best_ms, warm.median_ms / grep_plain.median_ms);
  std::printf("  findings %lld, risk %s\n",
              static_cast<long long>(result.stats.suspicious_lines), result.overall_risk.c_str());
  unlink(path);
}

void bench_list(int runs, const char* name, CommentRule rule) {
  const fs::path list = kShared / "data" / "threats" / name;
  if (!fs::exists(list)) {
    std::printf("%s: skipped, %s is absent\n", name, list.c_str());
    return;
  }
  size_t entries = 0;
  auto fresh = measure(runs, [&] { entries = read_entry_set(list, rule).value->size(); });
  ThreatListCache cache;
  cache.read(list, rule);
  auto cached = measure(runs, [&] { cache.read(list, rule); });
  auto wc = measure(runs, [&] { run_tool({"wc", "-l", list.string()}); });
  std::printf("%s: %ju bytes, %zu distinct entries\n", name, uintmax_t(fs::file_size(list)), entries);
  row("read_entry_set (read and build the set)", fresh);
  row("ThreatListCache::read, file unchanged", cached);
  row("wc -l", wc);
  std::printf("  ratio fresh read / wc -l: %.2f (best), %.2f (median)\n", fresh.best_ms / wc.best_ms,
              fresh.median_ms / wc.median_ms);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
  bench_analyser(runs);
  bench_list(runs, "malware_hash.txt", CommentRule::kLineAsRead);
  bench_list(runs, "malicious_ips.txt", CommentRule::kTrimmedLine);
}
