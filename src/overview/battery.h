// Reading the device's full battery report (`dumpsys battery`), for the
// dashboard's charging state, temperature and health.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

struct BatteryReport {
  std::optional<int> level;
  std::optional<int> scale;
  // BatteryManager's status and health codes in words: "charging",
  // "discharging", "not charging", "full", "unknown"; "good", "overheat",
  // "dead", "over voltage", "failure", "cold", "unknown". Codes this table
  // does not know stay absent rather than being guessed.
  std::optional<std::string> status;
  std::optional<std::string> health;
  std::optional<double> temperature_c;  // the report gives tenths of a degree
  std::optional<int> voltage_mv;
  std::optional<std::string> technology;
  std::optional<bool> present;
  std::vector<std::string> powered_by;  // "AC", "USB", "Wireless", "Dock" that read true

  bool empty() const {
    return !level && !scale && !status && !health && !temperature_c && !voltage_mv &&
           !technology && !present && powered_by.empty();
  }
};

// Only the service state's own "name: value" lines count, each the first
// time it appears: vendor additions further down ("mBatteryLevel:100",
// logged broadcasts such as "... level:100, status:5") repeat these names
// with other meanings or older values.
BatteryReport parse_battery_report(std::string_view text);

}  // namespace adbdeck
