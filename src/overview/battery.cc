/*
 * Parses the battery report in one pass over its lines, splitting each at its first colon and
 * matching the trimmed name exactly. Numbers go through to_int, and the status and health codes
 * then through their word tables. What cannot be read leaves its field absent, so the parser has
 * no error result.
 */
#include "overview/battery.h"

#include <array>
#include <charconv>
#include <utility>

#include "base/text.h"

namespace adbdeck {
namespace {

std::optional<int> to_int(std::string_view s) {
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole value must be a number: "64%", an empty value and one too large for int all give
  // nullopt, while "-1" is accepted.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Not interchangeable with health_word: code 5 is "full" here but "over voltage" there.
std::optional<std::string> status_word(int code) {
  switch (code) {
    case 1: return "unknown";
    case 2: return "charging";
    case 3: return "discharging";
    case 4: return "not charging";
    case 5: return "full";
    default: return std::nullopt;
  }
}

std::optional<std::string> health_word(int code) {
  switch (code) {
    case 1: return "unknown";
    case 2: return "good";
    case 3: return "overheat";
    case 4: return "dead";
    case 5: return "over voltage";
    case 6: return "failure";
    case 7: return "cold";
    default: return std::nullopt;
  }
}

// The name as the report prints it, then the word stored in powered_by. The order of powered_by
// follows the report's lines, not this table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPowerLines{{
    {"AC powered", "AC"},
    {"USB powered", "USB"},
    {"Wireless powered", "Wireless"},
    {"Dock powered", "Dock"},
}};

}  // namespace

BatteryReport parse_battery_report(std::string_view text) {
  BatteryReport r;
  std::vector<std::string_view> seen;
  size_t start = 0;
  // Uses <= so that a last line without LF is handled like the others; after it, start is size + 1
  // and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;

    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    // The state's lines are indented; a timestamped log line or a vendor
    // section heading starts at the margin.
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;

    // Claims a name on its first appearance, even when its value turns out unusable: after an
    // empty "level:" line, a later "level: 50" is ignored.
    auto first = [&](std::string_view key) {
      if (name != key) return false;
      for (auto s : seen)
        if (s == key) return false;
      seen.push_back(key);
      return true;
    };
    auto number = to_int(value);
    if (first("level")) r.level = number;
    else if (first("scale")) r.scale = number;
    else if (first("status")) r.status = number ? status_word(*number) : std::nullopt;
    else if (first("health")) r.health = number ? health_word(*number) : std::nullopt;
    else if (first("temperature")) {
      // The value 318 becomes 31.8.
      if (number) r.temperature_c = *number / 10.0;
    } else if (first("voltage")) r.voltage_mv = number;
    else if (first("technology")) {
      if (!value.empty()) r.technology = value;
    } else if (first("present")) {
      if (value == "true" || value == "false") r.present = value == "true";
    } else {
      for (auto [key, source] : kPowerLines)
        if (first(key) && value == "true") r.powered_by.emplace_back(source);
    }
  }
  return r;
}

}  // namespace adbdeck
