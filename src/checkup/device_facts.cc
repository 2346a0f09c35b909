/*
 * Turns the text of device answers into maps, components, a root probe and day counts. The
 * getprop, settings and root probe parsers read line by line and pass over lines that do not fit,
 * while components_in scans the whole text outward from each slash. The parsers share no state and
 * can be called in any order.
 */
#include "checkup/device_facts.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/text.h"

namespace adbdeck {
namespace {

// The cast is needed because std::isalnum is undefined for negative values, which a plain char can
// hold. "$" is left out, as components_in accepts it on the class side alone.
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

}  // namespace

std::map<std::string, std::string> parse_getprop(std::string_view text) {
  std::map<std::string, std::string> props;
  for_each_line(text, [&](std::string_view line) {
    // Seven is the length of "[a]: []", the shortest line that has a name.
    if (line.size() < 7 || line.front() != '[') return;
    size_t close = line.find("]: [");
    if (close == std::string_view::npos || line.back() != ']') return;
    // In "[ro.empty]: []" close is 9 and the size 14, so the name has 8 characters and the value
    // 14 - 9 - 5 = 0. The length cannot wrap below zero: the separator ends in "[", so the final
    // "]" lies beyond it.
    props[std::string(line.substr(1, close - 1))] =
        std::string(line.substr(close + 4, line.size() - close - 5));
  });
  return props;
}

std::map<std::string, std::string> parse_settings_list(std::string_view text) {
  std::map<std::string, std::string> settings;
  for_each_line(text, [&](std::string_view line) {
    size_t eq = line.find('=');
    if (eq == 0 || eq == std::string_view::npos) return;
    settings[trim(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  });
  return settings;
}

std::vector<Component> components_in(std::string_view text) {
  std::vector<Component> found;
  for (size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
    size_t b = slash;
    while (b > 0 && is_name_char(text[b - 1])) --b;
    size_t e = slash + 1;
    while (e < text.size() && (is_name_char(text[e]) || text[e] == '$')) ++e;
    // The dot test below also rejects an empty package, and it comes first so that front() and
    // back() have a character to read.
    std::string_view package = text.substr(b, slash - b);
    std::string_view cls = text.substr(slash + 1, e - slash - 1);
    // A package name has a dot and starts with a letter; so does a class
    // (".Short" or a full name).
    if (package.find('.') == std::string_view::npos || cls.empty() ||
        !std::isalpha(static_cast<unsigned char>(package.front())) || package.back() == '.')
      continue;
    if (cls.front() != '.' && !std::isalpha(static_cast<unsigned char>(cls.front()))) continue;
    Component c{std::string(package), std::string(text.substr(b, e - b))};
    if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(std::move(c));
  }
  return found;
}

RootProbe parse_root_probe(std::string_view text) {
  RootProbe probe;
  for_each_line(text, [&](std::string_view line) {
    auto value = [&](std::string_view key) -> std::optional<std::string> {
      if (line.substr(0, key.size()) != key) return std::nullopt;
      return trim(line.substr(key.size()));
    };
    if (auto v = value("path=")) probe.su_path = *v;
    else if (auto v = value("version=")) probe.su_version = *v;
    else if (auto v = value("uid=")) {
      // The whole value must be a number; otherwise uid stays unset, which is not the same as 0,
      // root.
      int uid = 0;
      auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), uid);
      if (ec == std::errc() && p == v->data() + v->size()) probe.uid = uid;
    }
  });
  return probe;
}

std::optional<long> days_from_date(std::string_view date) {
  int y = 0, m = 0, d = 0;
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t n, int& out) {
    auto [p, ec] = std::from_chars(date.data() + at, date.data() + at + n, out);
    return ec == std::errc() && p == date.data() + at + n;
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31)
    return std::nullopt;
  // Days from civil (proleptic Gregorian).
  y -= m <= 2;
  // Rounds down where plain division would round towards zero: y = -1 belongs to era -1, not 0.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2000-03-01 era is 5 and doe 0, so the result is 5 * 146097 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

}  // namespace adbdeck
