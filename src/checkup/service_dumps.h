// The two system-service dumps that show what can watch the user:
// `dumpsys accessibility` (the accessibility services the user enabled)
// and `dumpsys device_policy` (device administrators and owners).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "checkup/device_facts.h"

namespace adbdeck {

struct ServiceEntry {
  Component component;
  std::string evidence;  // the dump line it was read from, trimmed
};

// Enabled accessibility services of the current user: the components on
// the "Enabled services:{...}" line (Android 11 to 14).
std::vector<ServiceEntry> parse_enabled_accessibility(std::string_view dump);

// Active device administrators: each component line under "Enabled Device
// Admins (User N, ...)", and the device and profile owners
// ("admin=ComponentInfo{pkg/cls}" under "Device Owner:" / "Profile Owner").
std::vector<ServiceEntry> parse_device_admins(std::string_view dump);

}  // namespace adbdeck
