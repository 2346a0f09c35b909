// Choosing each request's device among the fleet: `device=ID` in the query,
// else the picker's cookie, else the one device there is (or adb's own
// default, ANDROID_SERIAL). Only ids of listed devices are ever taken; no
// text from a request reaches adb.
#pragma once

#include <string>
#include <string_view>

#include "devices/fleet.h"
#include "service/device_choice.h"

namespace adbdeck {

inline constexpr std::string_view kDeviceCookieName = "adbdeck_device";
inline constexpr const char* kDeviceField = "device";

// The Set-Cookie value that keeps `id` as the browser's choice.
std::string device_cookie(const std::string& id);

// What the request asks for: the query's device=ID, else the cookie's.
std::string requested_device(const Request& req);

// The fleet's devices as choices: {"id", "server", "serial", "state",
// "model"} with the model as adb's long listing gives it (null if none).
nlohmann::json choices_json(const Fleet& fleet, const FleetListing& listing);

class FleetChooser final : public DeviceChooser {
 public:
  // `plain` runs plain adb: the bridge for a lone device on the default
  // server, whose command lines stay free of global options.
  FleetChooser(Fleet& fleet, DeviceBridge& plain) : fleet_(fleet), plain_(plain) {}
  DeviceChoice choose(const Request& req, bool need_device, bool for_page) override;

 private:
  // Fills `choice`; returns the id of the device chosen, if one is.
  std::string choose_device(DeviceChoice& choice, const FleetListing& listing,
                            const std::string& wanted);
  Fleet& fleet_;
  DeviceBridge& plain_;
};

}  // namespace adbdeck
