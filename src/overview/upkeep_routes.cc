#include "overview/upkeep_routes.h"

#include "overview/maintenance.h"
#include "service/front_door.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

void maintain_system(const Request&, Response& res, Context& ctx) { send_page(res, ctx, "maintain.html", {}); }

void repair_permissions_route(const Request&, Response& res, Context& ctx) {
  send_answer(res, ctx, repair_permissions(ctx.bridge));
}

void clear_cache_route(const Request&, Response& res, Context& ctx) { send_answer(res, ctx, clear_cache(ctx.bridge)); }

void system_updates_route(const Request&, Response& res, Context& ctx) {
  if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
  send_answer(res, ctx, system_updates(ctx.bridge));
}

// The lock page's values: whether a password guards the service, whether
// this browser is signed in (it may then lock again), and a notice.
void send_lock_page(Response& res, const Context& ctx, Lock& lock, const Request& req,
                    const std::string& notice, int status = 200) {
  TemplateData values{TemplateData::type::object};
  values.set("configured", lock.configured());
  values.set("signed_in", lock.configured() && lock.admits("/", req.header("Cookie")));
  if (!notice.empty()) values.set("notice", notice);
  send_page(res, ctx, "lockscreen.html", values, status);
}

void see_other(Response& res, const std::string& where) {
  res.status = 303;
  res.set_header("Location", where);
  res.set_content("", "text/plain; charset=utf-8");
}

}  // namespace

RouteTable maintenance_routes() {
  return {
      {"/maintain", {"GET"}, "maintain_system", maintain_system, OnFailure::kPlainTextError, Answers::kPage},
      {"/maintain/repair_permissions", {"POST"}, "repair_permissions", repair_permissions_route},
      {"/maintain/clear_cache", {"POST"}, "clear_cache", clear_cache_route},
      // Answers JSON, or the device-missing page when no device is attached.
      {"/maintain/system_updates", {"GET"}, "system_updates", system_updates_route},
  };
}

RouteTable lock_routes(Lock& lock) {
  Handler lock_screen = [&lock](const Request& req, Response& res, Context& ctx) {
    if (req.method != "POST") return send_lock_page(res, ctx, lock, req, "");
    LoginResult result = lock.log_in(req.peer_address, form_field(req, "password"));
    switch (result.status) {
      case LoginStatus::kAccepted:
        // After the form's POST the browser fetches the dashboard itself, so
        // reloading it never sends the password again.
        res.add_header("Set-Cookie", result.set_cookie);
        return see_other(res, "/");
      case LoginStatus::kThrottled:
        send_lock_page(res, ctx, lock, req,
                       "Too many wrong passwords. Try again in " + std::to_string(result.retry_after.count()) +
                           " s.",
                       429);
        res.set_header("Retry-After", std::to_string(result.retry_after.count()));
        return;
      case LoginStatus::kRejected:
        return send_lock_page(res, ctx, lock, req, "Wrong password.");
      case LoginStatus::kNotConfigured:
        return send_lock_page(res, ctx, lock, req, "");
    }
  };
  Handler lock_again = [&lock](const Request& req, Response& res, Context&) {
    res.add_header("Set-Cookie", lock.log_out(req.header("Cookie")));
    see_other(res, "/lockscreen");
  };
  return {
      {"/lockscreen", {"GET", "POST"}, "lock_screen", lock_screen, OnFailure::kPlainTextError, Answers::kPage,
       BodyKind::kSmall, /*is_public=*/true},
      // Public so that a browser whose session already ended can still drop
      // its cookie.
      {"/lock", {"POST"}, "lock", lock_again, OnFailure::kPlainTextError, Answers::kPage, BodyKind::kSmall,
       /*is_public=*/true},
  };
}

}  // namespace adbdeck
