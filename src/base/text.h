// Small text helpers shared by every part of the service. Device output and
// request values are bytes in no particular encoding: every test here is
// ASCII and leaves other bytes as they are, whatever the host's locale.
#pragma once

#include <string>
#include <string_view>

namespace adbdeck {

// The white space of the C locale: blank, tab, line feed, carriage return,
// vertical tab, form feed.
inline constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

inline bool is_space(char c) { return kWhiteSpace.find(c) != std::string_view::npos; }

// Without any of `chars` at either end.
inline std::string_view trim_any(std::string_view s, std::string_view chars) {
  auto b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// Without white space at either end.
inline std::string trim(std::string_view s) { return std::string(trim_any(s, kWhiteSpace)); }

inline char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A copy with every ASCII capital letter in lower case.
inline std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower_ascii(c);
  return out;
}

// Whether both are the same text but for the case of ASCII letters (header
// names, media types, fetch metadata).
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  return true;
}

// Calls f(line) for every line of `text`, without its line feed or a
// carriage return before it; a last line without a line feed counts too.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
  }
}

}  // namespace adbdeck
