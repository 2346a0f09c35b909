/*
 * Prepares argument words for adb: fixed lines are split, while values for the device's shell are
 * quoted.
 */
#include "device_bridge/command_line.h"

namespace adbdeck {

Words fixed_command(std::string_view line) {
  Words words;
  std::string current;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

Words device_shell_command(std::string line) { return {"shell", std::move(line)}; }

std::string quote_for_device_shell(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote closes, an escaped one follows
      // and a new one opens: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace adbdeck
