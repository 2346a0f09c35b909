#include "devices/listing.h"

#include <sstream>

namespace adbdeck {

std::vector<ListedDevice> parse_device_listing(std::string_view text) {
  std::vector<ListedDevice> devices;
  std::istringstream lines{std::string(text)};
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (header) {
      header = false;
      continue;
    }
    std::istringstream words(line);
    ListedDevice d;
    if (!(words >> d.serial >> d.state)) continue;
    std::string word;
    // "no permissions (...)" is the one state adb writes as several words,
    // followed by an explanation; what follows the explanation are the
    // long listing's key:value words again.
    if (d.state == "no" && words >> word && word == "permissions") {
      d.state = "no permissions";
    }
    while (words >> word) {
      auto colon = word.find(':');
      if (colon == std::string::npos) continue;
      std::string key = word.substr(0, colon), value = word.substr(colon + 1);
      if (key == "model") d.model = value;
      if (key == "product") d.product = value;
    }
    devices.push_back(std::move(d));
  }
  return devices;
}

}  // namespace adbdeck
