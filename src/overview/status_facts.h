// The device work behind the small routes the dashboard polls: the full
// battery report, the kernel's memory counters, and whether a device is
// attached.
#pragma once

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"
#include "overview/battery.h"

namespace adbdeck {

inline constexpr const char* kBatteryReportCommand = "shell dumpsys battery";
inline constexpr const char* kKernelMemoryCommand = "shell cat /proc/meminfo";

// Absent figures are null, so a page can tell "not reported" from zero.
nlohmann::json battery_json(const BatteryReport& report);

// {"raw": the report or the runner's failure text, "report": its figures,
// or null when the command failed or said nothing readable}.
nlohmann::json battery_status(DeviceBridge& bridge);

// {"mem_info": /proc/meminfo as printed}, so the live figures use the same
// counters as the page's memory card.
nlohmann::json kernel_memory(DeviceBridge& bridge);

// {"connected": ..., "android_serial": the serial adb is told to wait for,
// or null when it takes any device}.
nlohmann::json presence_json(bool connected, const char* android_serial);

}  // namespace adbdeck
