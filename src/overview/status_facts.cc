/*
 * Builds JSON values from what the device bridge reports. Battery text is parsed into a report and
 * then written out figure by figure, with null for a missing one. The memory text is passed on as
 * it came, failure text included.
 */
#include "overview/status_facts.h"

#include "device_bridge/command_line.h"

namespace adbdeck {
namespace {

using Json = nlohmann::json;

template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json battery_json(const BatteryReport& b) {
  return {
      {"level", or_null(b.level)},
      {"scale", or_null(b.scale)},
      {"status", or_null(b.status)},
      {"health", or_null(b.health)},
      {"temperature_c", or_null(b.temperature_c)},
      {"voltage_mv", or_null(b.voltage_mv)},
      {"technology", or_null(b.technology)},
      {"present", or_null(b.present)},
      {"powered_by", b.powered_by},
  };
}

Json battery_status(DeviceBridge& bridge) {
  CommandResult r = bridge.run_adb_command(fixed_command(kBatteryReportCommand));
  // Failure text is not parsed: the default report stands in and turns "report" into null, while
  // "raw" still carries the text.
  BatteryReport report = r.failed ? BatteryReport{} : parse_battery_report(r.text);
  return {{"raw", r.text}, {"report", report.empty() ? Json(nullptr) : battery_json(report)}};
}

Json kernel_memory(DeviceBridge& bridge) {
  return {{"mem_info", bridge.run_adb_command(fixed_command(kKernelMemoryCommand)).text}};
}

Json presence_json(bool connected, const char* android_serial) {
  // The pointer is tested before it is read, and an empty serial counts as none.
  bool named = android_serial != nullptr && *android_serial != '\0';
  return {{"connected", connected}, {"android_serial", named ? Json(android_serial) : Json(nullptr)}};
}

}  // namespace adbdeck
