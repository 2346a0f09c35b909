#include "devices/choice.h"

#include <cstdlib>

#include "device_bridge/device_list.h"
#include "service/access/sessions.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

// Cookie values are ids the service made itself: 16 lower-case hex digits.
// Anything else is not looked at any further.
bool plausible_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

const FleetDevice* find_id(const FleetListing& listing, const std::string& id) {
  for (const auto& d : listing.devices)
    if (d.id == id) return &d;
  return nullptr;
}

// The navigation's picker: every listed device, the chosen one selected.
TemplateData picker_values(const Fleet& fleet, const FleetListing& listing,
                           const std::string& chosen, const Request& req) {
  TemplateData devices{TemplateData::type::list};
  for (const auto& d : listing.devices) {
    TemplateData item{TemplateData::type::object};
    item.set("id", d.id);
    item.set("name", device_name(d, fleet.servers()[d.server]));
    item.set("state", d.listed.state);
    item.set("server", fleet.servers()[d.server].name);
    item.set("serial", d.listed.serial);
    item.set("selected", d.id == chosen);
    item.set("ready", is_ready(d.listed));
    if (d.listed.state == "unauthorized") item.set("unauthorized", true);
    if (d.listed.state == "offline") item.set("offline", true);
    devices.push_back(item);
  }
  TemplateData picker{TemplateData::type::object};
  picker.set("devices", devices);
  // A select is worth showing once there is something to choose between.
  picker.set("choosing", listing.devices.size() > 1 || fleet.servers().size() > 1);
  picker.set("next", req.path);
  picker.set("none_chosen", chosen.empty());
  TemplateData errors{TemplateData::type::list};
  for (size_t i = 0; i < listing.errors.size(); ++i) {
    if (!listing.errors[i]) continue;
    TemplateData e{TemplateData::type::object};
    e.set("server", fleet.servers()[i].name);
    e.set("error", *listing.errors[i]);
    errors.push_back(e);
  }
  picker.set("server_errors", errors);
  return picker;
}

}  // namespace

std::string device_cookie(const std::string& id) {
  return std::string(kDeviceCookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string requested_device(const Request& req) {
  if (auto field = query_field(req, kDeviceField)) return *field;
  for (const std::string& value : cookie_values(req.header("Cookie"), kDeviceCookieName))
    if (plausible_id(value)) return value;
  return "";
}

nlohmann::json choices_json(const Fleet& fleet, const FleetListing& listing) {
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& d : listing.devices) {
    std::string model = d.listed.model;
    for (char& c : model)
      if (c == '_') c = ' ';
    devices.push_back({{"id", d.id},
                       {"server", fleet.servers()[d.server].name},
                       {"serial", d.listed.serial},
                       {"state", d.listed.state},
                       {"model", model.empty() ? nlohmann::json(nullptr) : nlohmann::json(model)}});
  }
  return devices;
}

std::string FleetChooser::choose_device(DeviceChoice& choice, const FleetListing& listing,
                                        const std::string& wanted) {
  const auto& servers = fleet_.servers();
  if (!wanted.empty()) {
    // A listed device, or one listed earlier and gone since: its own bridge,
    // whose presence test then says it is missing, by name.
    const FleetDevice* d = find_id(listing, wanted);
    std::optional<FleetDevice> earlier;
    if (!d && (earlier = fleet_.remembered(wanted))) d = &*earlier;
    if (!d) {
      choice.kind = DeviceChoice::Kind::kUnknown;
      return "";
    }
    choice.bridge = &fleet_.bridge(d->target);
    choice.name = device_name(*d, servers[d->server]);
    return d->id;
  }
  // adb's own default still picks: ANDROID_SERIAL names the device.
  const char* env = std::getenv("ANDROID_SERIAL");
  std::string serial = env ? env : "";
  if (!serial.empty()) {
    for (const auto& d : listing.devices) {
      if (!same_device(d.listed.serial, serial)) continue;
      // On the default server plain adb reads ANDROID_SERIAL itself.
      if (!fleet_.default_server_only()) {
        choice.bridge = &fleet_.bridge(d.target);
        choice.name = device_name(d, servers[d.server]);
      }
      return d.id;
    }
    if (!fleet_.default_server_only()) {
      choice.bridge = &fleet_.bridge({servers.front().address, serial});
      choice.name = serial;
    }
    return "";
  }
  // A lone device on the default server: plain adb, as ever.
  if (fleet_.default_server_only() && listing.devices.size() <= 1)
    return listing.devices.empty() ? "" : listing.devices.front().id;
  const FleetDevice* ready = nullptr;
  size_t ready_count = 0;
  for (const auto& d : listing.devices) {
    if (is_ready(d.listed)) {
      ready = &d;
      ++ready_count;
    }
  }
  if (ready_count == 1) {
    choice.bridge = &fleet_.bridge(ready->target);
    return ready->id;
  }
  if (ready_count > 1) {
    choice.kind = DeviceChoice::Kind::kAmbiguous;
    return "";
  }
  // Nothing ready: the first server's own choice, which its presence test
  // will find missing.
  if (!fleet_.default_server_only()) choice.bridge = &fleet_.bridge({servers.front().address, ""});
  return "";
}

DeviceChoice FleetChooser::choose(const Request& req, bool need_device, bool for_page) {
  DeviceChoice choice;
  choice.bridge = &plain_;
  if (!need_device && !for_page) return choice;
  const std::string wanted = requested_device(req);
  FleetListing listing = fleet_.recent();
  std::string chosen = need_device ? choose_device(choice, listing, wanted) : wanted;
  if (choice.kind != DeviceChoice::Kind::kDevice) choice.devices = choices_json(fleet_, listing);
  if (for_page) {
    choice.picker = picker_values(fleet_, listing, chosen, req);
    choice.has_picker = true;
  }
  return choice;
}

}  // namespace adbdeck
