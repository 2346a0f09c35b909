#include "device_bridge/device_list.h"

#include <sstream>
#include <string>

namespace adbdeck {

bool has_ready_device(std::string_view devices_output) {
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
    if (columns >> serial >> state && state == "device") return true;
  }
  return false;
}

}  // namespace adbdeck
