// The three upkeep actions of the maintenance page. Each is one fixed device
// command; none carries an outside value.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "device_bridge/bridge.h"
#include "service/json_answer.h"

namespace adbdeck {

inline constexpr const char* kRepairPermissionsCommand = "shell pm reset-permissions";
inline constexpr const char* kClearCacheCommand = "shell pm clear com.android.browser";
inline constexpr const char* kSystemUpdatesCommand = "shell dumpsys package com.android.settings | grep version";
// The stock browser listed by pm (its filter matches parts of names).
inline constexpr const char* kBrowserListingCommand = "shell pm list packages com.android.browser";
// Two lines: the Android version, then the security patch level (YYYY-MM-DD).
inline constexpr const char* kVersionFactsCommand =
    "shell getprop ro.build.version.release; getprop ro.build.version.security_patch";


// 200 {"message": "Permissions repaired successfully"}; when the device
// command failed (exit status, time limit, no adb, no device) 400
// {"success": false, "error": runner text}.
JsonAnswer repair_permissions(DeviceBridge& bridge);
// 200 {"message": "Cache cleared successfully"}; failures as above, except
// that a phone without the stock browser gets 400 {"success": false,
// "error": saying so, "not_installed": true} (pm only says "Failed").
JsonAnswer clear_cache(DeviceBridge& bridge);
// 200 {"update_status": the version lines of the settings package, trimmed,
// "android_version", "security_patch" (as the phone reports them, "" when
// unknown) and "patch_age_days" (days from the patch level to `today`;
// null when the level is no date)}. A grep that matches nothing gives "".
// Device presence is the handler's test (the device-missing page).
JsonAnswer system_updates(DeviceBridge& bridge,
                          std::chrono::sys_days today = std::chrono::floor<std::chrono::days>(
                              std::chrono::system_clock::now()));

// Whole days from a patch level "YYYY-MM-DD" to `today`; nullopt when the
// text is not such a date.
std::optional<long> patch_age_days(std::string_view patch_level, std::chrono::sys_days today);

}  // namespace adbdeck
