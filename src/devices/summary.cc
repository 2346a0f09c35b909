/*
 * Turns the text printed by one run of the summary command into four optional values. The output
 * is cut at its divider lines, and each piece goes by position to its own reader. A reader that
 * finds nothing usable gives no value, which leaves the other three fields as they are.
 */
#include "devices/summary.h"

#include <charconv>
#include <sstream>
#include <vector>

#include "base/text.h"

namespace adbdeck {
namespace {

std::vector<std::string> sections(std::string_view output) {
  // Starts with one empty part, so parts.back() is valid from the first line and N dividers give N
  // + 1 parts.
  std::vector<std::string> parts(1);
  std::istringstream lines{std::string(output)};
  std::string line;
  while (std::getline(lines, line)) {
    if (trim(line) == kSummaryDivider) {
      parts.emplace_back();
    } else {
      parts.back() += line + "\n";
    }
  }
  return parts;
}

// The whole text must be digits, with an optional minus: "87%", "" and an overflowing number all
// give nullopt.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> one_line(const std::string& section) {
  std::string value = trim(section);
  if (value.empty() || value.find('\n') != std::string::npos) return std::nullopt;
  return value;
}

// "  level: 87" in dumpsys battery's report.
std::optional<int> battery_level(const std::string& section) {
  std::istringstream lines(section);
  std::string line;
  while (std::getline(lines, line)) {
    std::string t = trim(line);
    if (t.starts_with("level:")) {
      auto level = whole_number(trim(t.substr(6)));
      if (level && *level >= 0 && *level <= 100) return level;
    }
  }
  return std::nullopt;
}

// The Use% column of df's last row ("/dev/block/dm-5 ... 48% /data").
std::optional<int> used_percent(const std::string& section) {
  std::istringstream lines(section);
  std::string line, last;
  // With a header row alone, "Use%" is tried as a number and rejected.
  while (std::getline(lines, line))
    if (!trim(line).empty()) last = line;
  std::istringstream words(last);
  std::string word;
  while (words >> word) {
    if (word.size() > 1 && word.back() == '%') {
      auto percent = whole_number(std::string_view(word).substr(0, word.size() - 1));
      if (percent && *percent >= 0 && *percent <= 100) return percent;
    }
  }
  return std::nullopt;
}

}  // namespace

DeviceSummary parse_device_summary(std::string_view output) {
  std::vector<std::string> s = sections(output);
  // Pads output that ended early, so that s[0] to s[3] exist.
  s.resize(4);
  return {one_line(s[0]), one_line(s[1]), battery_level(s[2]), used_percent(s[3])};
}

}  // namespace adbdeck
