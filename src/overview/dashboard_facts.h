// The dashboard's device work: the facts and the raw usage snapshots, each
// exactly the text the device printed (or the runner's failure text in its
// place).
#pragma once

#include <array>
#include <string>

#include "device_bridge/bridge.h"

namespace adbdeck {

struct DashboardFact {
  const char* member;
  const char* command;  // fixed command line; for as_root, the device line
  bool filtered;        // ends in a device-side grep
  bool as_root = false; // runs through the root helper, however the phone grants root
};

// In the order the facts are shown. The serial number is the device's own
// (ro.serialno): what adb's get-serialno prints is the transport's name,
// 127.0.0.1:5555 for a phone on Wi-Fi. The security patch level comes last,
// after the twelve facts every dashboard answer carries.
inline constexpr std::array<DashboardFact, 13> kDashboardFacts{{
    {"device_model", "shell getprop ro.product.model", false},
    {"android_version", "shell getprop ro.build.version.release", false},
    {"manufacturer", "shell getprop ro.product.manufacturer", false},
    {"build_number", "shell getprop ro.build.display.id", false},
    {"serial_number", "shell getprop ro.serialno", false},
    {"uptime", "shell uptime", false},
    {"battery", "shell dumpsys battery | grep level", true},
    {"storage", "shell df -h", false},
    {"cpu_info", "shell cat /proc/cpuinfo", false},
    {"mem_info", "shell cat /proc/meminfo", false},
    {"se_status", "shell getenforce", false},
    {"firewall_status", "iptables -L", false, true},
    {"security_patch", "shell getprop ro.build.version.security_patch", false},
}};

inline constexpr size_t kFirewallFact = 11;

inline constexpr const char* kProcessUsageCommand = "shell top -n 1 -b";
inline constexpr const char* kMemoryUsageCommand = "shell dumpsys meminfo";

struct Dashboard {
  std::array<std::string, kDashboardFacts.size()> facts;  // trimmed, in kDashboardFacts order
  std::string cpu_usage;              // as returned
  std::string mem_usage;              // as returned
};

struct Usage {
  std::string cpu_usage;
  std::string mem_usage;
};

// How many page slots each runs in at most at once: every command side by
// side (the firewall's root probe and its listing one after the other).
inline constexpr size_t kDashboardSlots = kDashboardFacts.size() + 2;
inline constexpr size_t kUsageSlots = 2;

// The device commands are independent, so they run side by side; the values
// are the same as running them one after another. They take their slots of
// the bridge as one before any starts (DeviceBusy when those do not free
// up), so a saturated service never runs half a page: all of its commands
// run, or none.
Dashboard collect_dashboard(DeviceBridge& bridge);
Usage collect_usage(DeviceBridge& bridge);
// The same under slots the caller holds already (kDashboardSlots,
// kUsageSlots), for a caller that first runs the presence test in them.
Dashboard collect_dashboard(DeviceBridge& bridge, SlotHold& hold);
Usage collect_usage(DeviceBridge& bridge, SlotHold& hold);

}  // namespace adbdeck
