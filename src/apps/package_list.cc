#include "apps/package_list.h"

namespace adbdeck {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> parse_package_listing(std::string_view text) {
  constexpr std::string_view kPrefix = "package:";
  std::vector<std::string> names;
  for (std::string_view line : split_lines(text)) {
    if (!line.starts_with(kPrefix)) continue;
    std::string_view rest = line.substr(kPrefix.size());
    names.emplace_back(rest.substr(0, rest.find(':')));
  }
  return names;
}

bool is_valid_package_name(std::string_view name) {
  // Android refuses longer names at install time.
  if (name.empty() || name.size() > 255) return false;
  bool segment_start = true;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (segment_start) {
      if (!letter) return false;
      segment_start = false;
    } else if (c == '.') {
      segment_start = true;
    } else if (!letter && !digit && c != '_') {
      return false;
    }
  }
  if (segment_start) return false;  // ends in "."
  // dumpsys package takes a dot-less word as a sub-command; "android" is the
  // one package it accepts without a dot.
  return name.find('.') != std::string_view::npos || name == "android";
}

}  // namespace adbdeck
