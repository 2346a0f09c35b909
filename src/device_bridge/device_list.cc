/*
 * Reads the `adb devices` listing line by line and looks for a ready device, using same_device to
 * match a wanted serial.
 */
#include "device_bridge/device_list.h"

#include <sstream>
#include <string>

namespace adbdeck {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool same_device(std::string_view listed, std::string_view wanted) {
  if (listed == wanted) return true;
  if (wanted.starts_with("tcp:")) wanted.remove_prefix(4);
  if (listed == wanted) return true;
  auto colon = listed.rfind(':');
  // Only digits after the last colon count as a port, so emulator-5554, which has no colon, is
  // never matched by emulator.
  if (colon == std::string_view::npos || !all_digits(listed.substr(colon + 1))) return false;
  std::string_view host = listed.substr(0, colon);
  if (host.empty()) return false;
  return wanted == host;
}


bool has_ready_device(std::string_view devices_output, std::string_view wanted_serial) {
  std::istringstream lines{std::string(devices_output)};
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {
      // The first non-empty line is the listing's header, whatever it says.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      header = false;
      continue;
    }
    std::istringstream columns(line);
    std::string serial, state;
    // The state is the second word, whether tabs or spaces separate the columns; a "no
    // permissions" line reads as "no".
    if (!(columns >> serial >> state) || state != "device") continue;
    if (wanted_serial.empty() || same_device(serial, wanted_serial)) return true;
  }
  return false;
}

}  // namespace adbdeck
