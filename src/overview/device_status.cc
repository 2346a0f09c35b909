#include "overview/device_status.h"

#include <cstdlib>

#include "device_bridge/command_line.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// GET /system/battery: {"raw": the report or the runner's failure text,
// "report": its figures, or null when the command failed or said nothing
// readable}.
void battery_report(const Request&, Response& res, Context& ctx) {
  if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
  CommandResult r = ctx.bridge.run_adb_command(fixed_command(kBatteryReportCommand));
  BatteryReport report = r.failed ? BatteryReport{} : parse_battery_report(r.text);
  send_json(res, {{"raw", r.text}, {"report", report.empty() ? Json(nullptr) : battery_json(report)}});
}

// GET /system/meminfo: {"mem_info": /proc/meminfo as printed}, so the live
// figures use the same counters as the page's memory card.
void meminfo(const Request&, Response& res, Context& ctx) {
  if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
  send_json(res, {{"mem_info", ctx.bridge.run_adb_command(fixed_command(kKernelMemoryCommand)).text}});
}

// GET /system/device_presence: always JSON, device or not.
void device_presence(const Request&, Response& res, Context& ctx) {
  send_json(res, presence_json(ctx.bridge.is_device_connected(), std::getenv("ANDROID_SERIAL")));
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

Json presence_json(bool connected, const char* android_serial) {
  bool named = android_serial != nullptr && *android_serial != '\0';
  return {{"connected", connected}, {"android_serial", named ? Json(android_serial) : Json(nullptr)}};
}

RouteTable device_status_routes() {
  return {
      {"/system/battery", {"GET"}, "battery_report", battery_report, OnFailure::kJsonError},
      {"/system/meminfo", {"GET"}, "meminfo", meminfo, OnFailure::kJsonError},
      {"/system/device_presence", {"GET"}, "device_presence", device_presence, OnFailure::kJsonError},
  };
}

}  // namespace adbdeck
