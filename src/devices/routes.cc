#include "devices/routes.h"

#include "devices/choice.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

// GET /devices: every device of every server as a card; the cards come from
// the request's listing (the picker's values), their figures from
// /devices/list, which the page's script asks again and again.
void fleet_page(const Request&, Response& res, Context& ctx) {
  TemplateData values{TemplateData::type::object};
  values.set("fleet", true);
  send_page(res, ctx, "devices.html", values);
}

}  // namespace

std::string local_destination(const std::string& next) {
  if (next.empty() || next[0] != '/' || next.starts_with("//") || next.starts_with("/\\"))
    return "/";
  for (char c : next)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "/";
  return next;
}

RouteTable devices_routes(Fleet& fleet) {
  auto list = [&fleet](const Request&, Response& res, Context&) {
    send_json(res, fleet.list_with_summaries());
  };
  // POST /devices/choose with the form fields device=ID and next=PATH: keeps
  // the choice in a cookie and sends the browser on to `next` (303), so that
  // the picker works without script. Only a listed device can be chosen.
  auto choose = [&fleet](const Request& req, Response& res, Context&) {
    std::string id = form_field(req, kDeviceField).value_or("");
    FleetListing listing = fleet.recent();
    bool listed = false;
    for (const auto& d : listing.devices) listed = listed || d.id == id;
    if (!listed) {
      send_json(res, {{"error", "No such device: choose one"}, {"devices", choices_json(fleet, listing)}},
                404);
      return;
    }
    res.status = 303;
    res.set_header("Set-Cookie", device_cookie(id));
    res.set_header("Location", local_destination(form_field(req, "next").value_or("/")));
    res.set_content("", "text/plain; charset=utf-8");
  };
  RouteTable table = {
      {"/devices", {"GET"}, "devices", fleet_page, OnFailure::kPlainTextError, Answers::kPage},
      {"/devices/list", {"GET"}, "devices_list", list},
      {"/devices/choose", {"POST"}, "devices_choose", choose},
  };
  // The fleet is every device at once; none of them is chosen first.
  for (auto& route : table) route.acts_on_device = false;
  return table;
}

}  // namespace adbdeck
