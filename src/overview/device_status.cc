/*
 * Answers three GET routes with JSON about the phone: its battery, its kernel memory and whether
 * it is connected. The first two ask the bridge for a device before they run their command, and
 * send the device-missing page instead of JSON when there is none.
 */
#include "overview/device_status.h"

#include <cstdlib>

#include "service/http_io.h"

namespace adbdeck {
namespace {

// GET /system/battery
void battery_report(const Request&, Response& res, Context& ctx) {
  if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
  send_json(res, battery_status(ctx.bridge));
}

// GET /system/meminfo
void meminfo(const Request&, Response& res, Context& ctx) {
  if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
  send_json(res, kernel_memory(ctx.bridge));
}

// GET /system/device_presence: always JSON, device or not.
void device_presence(const Request&, Response& res, Context& ctx) {
  // getenv gives a null pointer when the variable is unset, so presence_json has to accept null.
  send_json(res, presence_json(ctx.bridge.is_device_connected(), std::getenv("ANDROID_SERIAL")));
}

}  // namespace

RouteTable device_status_routes() {
  return {
      {"/system/battery", {"GET"}, "battery_report", battery_report, OnFailure::kJsonError},
      {"/system/meminfo", {"GET"}, "meminfo", meminfo, OnFailure::kJsonError},
      {"/system/device_presence", {"GET"}, "device_presence", device_presence, OnFailure::kJsonError},
  };
}

}  // namespace adbdeck
