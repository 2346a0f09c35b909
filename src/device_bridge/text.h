// Small text helpers shared by the bridge and the handlers.
#pragma once

#include <string>
#include <string_view>

namespace adbdeck {

// Without white space (blanks, tabs, line breaks) at either end.
inline std::string trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace adbdeck
