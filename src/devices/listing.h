// Reading adb's device listing (`adb devices -l`): one record per device
// line, in any state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

struct ListedDevice {
  std::string serial;
  // adb's state word: "device" (ready), "unauthorized", "offline",
  // "recovery", "sideload", "bootloader", "authorizing", "connecting",
  // "no permissions", ...
  std::string state;
  // From the long listing, as adb prints them (blanks in the model become
  // '_'); empty where adb says nothing (devices not ready).
  std::string model;
  std::string product;
};

inline bool is_ready(const ListedDevice& d) { return d.state == "device"; }

// The devices of a listing. The first non-empty line is the header,
// whatever it says; lines that do not hold a serial and a state are skipped.
std::vector<ListedDevice> parse_device_listing(std::string_view text);

}  // namespace adbdeck
