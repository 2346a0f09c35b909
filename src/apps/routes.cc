/*
 * Turns HTTP requests for the app manager and the permission audit into calls on the device
 * bridge, and their results into pages or JSON. Package routes take one form field and pass it on
 * unchecked, so refusing an empty or malformed name is left to the function called. The two page
 * handlers and the app listing ask first whether a device is connected; the other handlers go
 * straight to their function and let its answer carry the failure. The handlers keep no state
 * between requests except for the label route, which shares one cache across the requests of its
 * table.
 */
#include "apps/routes.h"

#include <memory>

#include "apps/app_info.h"
#include "apps/app_labels.h"
#include "apps/app_manager.h"
#include "apps/permission_audit.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

// Order and duplicates are kept. With no items the result is still a list, so a template section
// over it repeats zero times.
TemplateData text_list(const std::vector<std::string>& items) {
  TemplateData list{TemplateData::type::list};
  for (const auto& item : items) list.push_back(TemplateData(item));
  return list;
}

// A missing field becomes the empty string, so "no field" and "empty field" take the same path and
// get the same refusal from the function called.
std::string package_field(const Request& req) { return form_field(req, "package_name").value_or(""); }

void app_manager(const Request&, Response& res, Context& ctx) {
  // Must come before app_manager_page, or the package listings would be run against a device that
  // is not there.
  if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
  AppManagerPage page = app_manager_page(ctx.bridge);
  TemplateData values{TemplateData::type::object};
  values.set("system_apps", text_list(page.system_apps));
  values.set("user_apps", text_list(page.user_apps));
  // Set as one text value, unlike the two lists: the page shows the raw listings as they were
  // printed.
  values.set("output_packages", page.output_packages);
  send_page(res, ctx, "app_manager.html", values);
}

void list_apps_route(const Request&, Response& res, Context& ctx) {
  // A script reads this answer, so a missing device is a JSON error with status 400, where the
  // page handlers send the device-missing page instead.
  if (!ctx.bridge.is_device_connected()) return send_error(res, "Device not connected", 400);
  send_json(res, to_json(list_apps(ctx.bridge)));
}

void remove_app_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, remove_app(ctx.bridge, package_field(req)));
}

void get_app_info_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, get_app_info(ctx.bridge, package_field(req)));
}

void removed_apps_route(const Request&, Response& res, Context& ctx) {
  send_answer(res, ctx, removed_apps_answer(ctx.bridge));
}

void restore_app_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, restore_app(ctx.bridge, package_field(req)));
}

void uninstall_updates_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, uninstall_updates(ctx.bridge, package_field(req)));
}

void disable_app_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, disable_app(ctx.bridge, package_field(req)));
}

void enable_app_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, enable_app(ctx.bridge, package_field(req)));
}

void disabled_apps_route(const Request&, Response& res, Context& ctx) {
  send_answer(res, ctx, disabled_apps_answer(ctx.bridge));
}

void permissions_page(const Request&, Response& res, Context& ctx) {
  if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
  TemplateData values{TemplateData::type::object};
  // The listing goes to the template line by line as plain text; escaping happens when the
  // template is rendered.
  values.set("permissions", text_list(permission_listing(ctx.bridge)));
  send_page(res, ctx, "permissions.html", values);
}

void app_permissions_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, app_permissions(ctx.bridge, package_field(req)));
}

// No connection check here: when the package listing fails, the findings are empty and the answer
// is 200 with an empty "results" array.
void dangerous_permissions_route(const Request&, Response& res, Context& ctx) {
  send_json(res, findings_json(dangerous_permissions(ctx.bridge)));
}

}  // namespace

// Each call makes a new label cache, so two tables built by two calls share no labels.
RouteTable apps_routes() {
  // Labels read from the phones' APKs, kept for the service's life.
  auto labels = std::make_shared<LabelCache>();
  // The shared pointer is captured by value: the copy of the handler held in the table keeps the
  // cache alive after this function has returned.
  auto labels_route = [labels](const Request& req, Response& res, Context& ctx) {
    // The choice may be unset, so it is tested before its name is read. The name goes along with
    // the cache to the label lookup.
    std::string device = ctx.choice ? ctx.choice->name : std::string();
    send_answer(res, ctx, app_labels_answer(ctx.bridge, *labels, device, query_field(req, "packages")));
  };
  // The two page entries carry two more arguments, plain-text errors and page answers; the rest
  // rely on the defaults of the route type.
  return {
      {"/app_manager", {"GET"}, "app_manager", app_manager, OnFailure::kPlainTextError, Answers::kPage},
      {"/app_manager/list_apps", {"GET"}, "list_apps", list_apps_route},
      {"/app_manager/remove_app", {"POST"}, "remove_app", remove_app_route},
      {"/app_manager/get_app_info", {"POST"}, "get_app_info", get_app_info_route},
      {"/app_manager/removed_apps", {"GET"}, "removed_apps", removed_apps_route},
      {"/app_manager/restore_app", {"POST"}, "restore_app", restore_app_route},
      {"/app_manager/uninstall_updates", {"POST"}, "uninstall_updates", uninstall_updates_route},
      {"/app_manager/disable_app", {"POST"}, "disable_app", disable_app_route},
      {"/app_manager/enable_app", {"POST"}, "enable_app", enable_app_route},
      {"/app_manager/disabled_apps", {"GET"}, "disabled_apps", disabled_apps_route},
      {"/app_manager/labels", {"GET"}, "app_labels", labels_route},
      {"/permissions", {"GET"}, "permissions", permissions_page, OnFailure::kPlainTextError, Answers::kPage},
      {"/permissions/app_permissions", {"POST"}, "app_permissions", app_permissions_route},
      {"/permissions/dangerous_permissions", {"GET"}, "dangerous_permissions", dangerous_permissions_route},
  };
}

}  // namespace adbdeck
