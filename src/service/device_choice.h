// Which device a request acts on. The service may see several devices on
// several adb servers; the dispatch layer asks the chooser before a handler
// runs, so that handlers only ever see the chosen device's bridge.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"
#include "service/http.h"
#include "service/pages.h"

namespace adbdeck {

struct DeviceChoice {
  enum class Kind {
    kDevice,     // `bridge` is the device to act on
    kAmbiguous,  // several devices and no choice: the request cannot go on
    kUnknown,    // a choice that names no device ever listed
  };
  Kind kind = Kind::kDevice;
  DeviceBridge* bridge = nullptr;  // kDevice; null: the service's default bridge
  // The chosen device named for people, for answers that say it is missing;
  // empty when adb picks the device itself (one device, as ever).
  std::string name;
  // kAmbiguous and kUnknown: what there is to choose from, as /devices/list
  // lists devices.
  nlohmann::json devices = nlohmann::json::array();
  // For pages: the device picker of the navigation (absent: no picker).
  TemplateData picker{TemplateData::type::object};
  bool has_picker = false;
};

class DeviceChooser {
 public:
  virtual ~DeviceChooser() = default;
  // `need_device`: the route acts on a device (else only the picker is
  // wanted, and only when `for_page`). Throws DeviceBusy like the bridge.
  virtual DeviceChoice choose(const Request& req, bool need_device, bool for_page) = 0;
};

}  // namespace adbdeck
