#include "overview/maintenance.h"

#include "device_bridge/command_line.h"
#include "device_bridge/text.h"

namespace adbdeck {
namespace {

// The action's message only when the device really did it.
MaintenanceAnswer run_action(DeviceBridge& bridge, const char* command, const char* message) {
  CommandResult r = bridge.run_adb_command(fixed_command(command));
  if (r.failed) return {400, {{"success", false}, {"error", r.text}}};
  return {200, {{"message", message}}};
}

}  // namespace

MaintenanceAnswer repair_permissions(DeviceBridge& bridge) {
  return run_action(bridge, kRepairPermissionsCommand, "Permissions repaired successfully");
}

MaintenanceAnswer clear_cache(DeviceBridge& bridge) {
  return run_action(bridge, kClearCacheCommand, "Cache cleared successfully");
}

MaintenanceAnswer system_updates(DeviceBridge& bridge) {
  RunOptions options;
  options.empty_on_no_match = true;
  return {200, {{"update_status", trim(bridge.run_adb_command(fixed_command(kSystemUpdatesCommand), options).text)}}};
}

}  // namespace adbdeck
