// The three upkeep actions of the maintenance page. Each is one fixed device
// command; none carries an outside value.
#pragma once

#include "device_bridge/bridge.h"
#include "service/json_answer.h"

namespace adbdeck {

inline constexpr const char* kRepairPermissionsCommand = "shell pm reset-permissions";
inline constexpr const char* kClearCacheCommand = "shell pm clear com.android.browser";
inline constexpr const char* kSystemUpdatesCommand = "shell dumpsys package com.android.settings | grep version";

using MaintenanceAnswer = JsonAnswer;

// 200 {"message": "Permissions repaired successfully"}; when the device
// command failed (exit status, time limit, no adb, no device) 400
// {"success": false, "error": runner text}.
MaintenanceAnswer repair_permissions(DeviceBridge& bridge);
// 200 {"message": "Cache cleared successfully"}; failures as above.
MaintenanceAnswer clear_cache(DeviceBridge& bridge);
// 200 {"update_status": the version lines of the settings package, trimmed}.
// A grep that matches nothing gives "". Device presence is the handler's
// test (the device-missing page).
MaintenanceAnswer system_updates(DeviceBridge& bridge);

}  // namespace adbdeck
