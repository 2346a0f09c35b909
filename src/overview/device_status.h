// Small JSON routes beside the dashboard that its page polls: the full
// battery report, the kernel's memory counters, and whether a device is
// attached (for the device-missing page, which waits for one).
#pragma once

#include <nlohmann/json.hpp>

#include "overview/battery.h"
#include "service/route.h"

namespace adbdeck {

inline constexpr const char* kBatteryReportCommand = "shell dumpsys battery";
inline constexpr const char* kKernelMemoryCommand = "shell cat /proc/meminfo";

// Absent figures are null, so a page can tell "not reported" from zero.
nlohmann::json battery_json(const BatteryReport& report);

// {"connected": ..., "android_serial": the serial adb is told to wait for,
// or null when it takes any device}.
nlohmann::json presence_json(bool connected, const char* android_serial);

RouteTable device_status_routes();

}  // namespace adbdeck
