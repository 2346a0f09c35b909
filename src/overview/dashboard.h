// The dashboard: device facts and raw usage snapshots, each exactly the text
// the device printed (or the runner's failure text in its place).
#pragma once

#include <array>
#include <string>

#include "device_bridge/bridge.h"
#include "service/route.h"

namespace adbdeck {

struct DashboardFact {
  const char* member;
  const char* command;  // fixed command line; for as_root, the device line
  bool filtered;        // ends in a device-side grep
  bool as_root = false; // runs through the root helper, however the phone grants root
};

// In the order the facts are shown.
inline constexpr std::array<DashboardFact, 12> kDashboardFacts{{
    {"device_model", "shell getprop ro.product.model", false},
    {"android_version", "shell getprop ro.build.version.release", false},
    {"manufacturer", "shell getprop ro.product.manufacturer", false},
    {"build_number", "shell getprop ro.build.display.id", false},
    {"serial_number", "get-serialno", false},
    {"uptime", "shell uptime", false},
    {"battery", "shell dumpsys battery | grep level", true},
    {"storage", "shell df -h", false},
    {"cpu_info", "shell cat /proc/cpuinfo", false},
    {"mem_info", "shell cat /proc/meminfo", false},
    {"se_status", "shell getenforce", false},
    {"firewall_status", "iptables -L", false, true},
}};

inline constexpr const char* kProcessUsageCommand = "shell top -n 1 -b";
inline constexpr const char* kMemoryUsageCommand = "shell dumpsys meminfo";

struct Dashboard {
  std::array<std::string, 12> facts;  // trimmed, in kDashboardFacts order
  std::string cpu_usage;              // as returned
  std::string mem_usage;              // as returned
};

struct Usage {
  std::string cpu_usage;
  std::string mem_usage;
};

// The device commands are independent, so they run side by side; the values
// are the same as running them one after another.
Dashboard collect_dashboard(DeviceBridge& bridge);
Usage collect_usage(DeviceBridge& bridge);

// The two dashboard routes, then the small routes its page polls
// (device_status.h).
RouteTable dashboard_routes();

}  // namespace adbdeck
