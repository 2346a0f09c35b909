// What the fleet shows of a ready device, read with one adb start: model,
// Android version, battery level and how full its data volume is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace adbdeck {

// One device shell line with no outside value; its sections are divided by
// lines of kSummaryDivider.
inline constexpr const char* kSummaryDivider = "--adbdeck-summary--";
inline constexpr const char* kSummaryCommand =
    "shell getprop ro.product.model; echo --adbdeck-summary--;"
    " getprop ro.build.version.release; echo --adbdeck-summary--;"
    " dumpsys battery; echo --adbdeck-summary--; df /data";

struct DeviceSummary {
  std::optional<std::string> model;
  std::optional<std::string> android_version;
  std::optional<int> battery_level;       // percent
  std::optional<int> storage_used_percent;  // of the data volume
};

// Reads the output of kSummaryCommand; a section that says nothing readable
// stays empty.
DeviceSummary parse_device_summary(std::string_view output);

}  // namespace adbdeck
