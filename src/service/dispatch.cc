/*
 * Takes a request from the choice of device to a finished answer. Where there is a chooser and the
 * route is not public, dispatch() asks it for a device, builds a Context around that device's
 * bridge and hands over to run_handler(), which calls the handler and maps exceptions to statuses.
 * A choice that fails or settles on no device is answered without running the handler. Failure
 * answers replace the whole response, so nothing a handler half wrote stays in them.
 */
#include "service/dispatch.h"

#include "service/http_io.h"
#include "service/limits.h"

namespace adbdeck {

Response error_page(const Context& ctx, const std::string& message, int status) {
  Response res;
  try {
    send_page(res, ctx, "error.html", text_object({{"message", message}}), status);
  } catch (const std::exception&) {
    // Rendering the page can itself throw; the plain text keeps the caller's status, so a 503
    // stays a 503.
    res.status = status;
    res.set_content(message + "\n", "text/plain; charset=utf-8");
  }
  return res;
}

Response busy_answer(bool page, const std::string& message, const Context& ctx) {
  Response res;
  if (page) {
    res = error_page(ctx, message, 503);
  } else {
    send_error(res, message, 503);
  }
  // Added last, since error_page() returns a whole new response that would overwrite a header set
  // earlier.
  res.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
  return res;
}

Response bad_input_answer(const Route& route, const std::string& message, const Context& ctx) {
  if (route.answers == Answers::kPage) return error_page(ctx, message, 400);
  Response res;
  send_error(res, message, 400, route.on_failure == OnFailure::kJsonErrorSuccess);
  return res;
}

namespace {

// The first matching catch wins, so the specific ones stand before std::exception: saturation
// gives 503 and malformed input 400 instead of 500. Only the last two clauses log an error.
void run_handler(const Route& route, const Request& req, Response& res, Context& ctx) {
  const bool page = route.answers == Answers::kPage;
  const bool with_success = route.on_failure == OnFailure::kJsonErrorSuccess;
  try {
    route.handler(req, res, ctx);
  } catch (const DeviceBusy& e) {
    // Saturation of the service, not a failure of the handler or the device.
    ctx.log.warning(route.name + ": device commands saturated");
    res = busy_answer(page, kBusyMessage, ctx);
  } catch (const BadInput& e) {
    res = bad_input_answer(route, e.what(), ctx);
  } catch (const std::exception& e) {
    ctx.log.error(route.name + " failed: " + e.what());
    res = Response{};
    if (route.on_failure == OnFailure::kJsonError || with_success)
      send_error(res, e.what(), 500, with_success);
    else
      res.status = 500, res.set_content("Internal Server Error\n", "text/plain; charset=utf-8");
  } catch (...) {
    // A thrown value that is no std::exception has no message to pass on, so the answer is the
    // plain 500 whatever on_failure says.
    ctx.log.error(route.name + " failed");
    res = Response{};
    res.status = 500;
    res.set_content("Internal Server Error\n", "text/plain; charset=utf-8");
  }
}


// In place of the route's own answer when its device cannot be told: the
// picker page, or 409 with the devices to choose from.
Response choice_needed(const Route& route, const DeviceChoice& choice, const Context& ctx) {
  const std::string message = choice.kind == DeviceChoice::Kind::kAmbiguous
                                  ? kSeveralDevicesMessage
                                  : kUnknownDeviceMessage;
  Response res;
  if (route.answers == Answers::kPage) {
    TemplateData values{TemplateData::type::object};
    values.set("notice", message);
    send_page(res, ctx, kPickerPage, values, 409);
  } else {
    send_json(res, {{"error", message}, {"devices", choice.devices}}, 409);
  }
  return res;
}

}  // namespace

void dispatch(const Route& route, const Request& req, Response& res, Context& ctx) {
  // Public routes (the lock page) are open to anyone who can reach the
  // service: they neither act on a device nor show which ones there are.
  if (!ctx.chooser || route.is_public) return run_handler(route, req, res, ctx);
  DeviceChoice choice;
  try {
    choice = ctx.chooser->choose(req, route.acts_on_device, route.answers == Answers::kPage);
  } catch (const DeviceBusy&) {
    ctx.log.warning(route.name + ": device commands saturated");
    res = busy_answer(route.answers == Answers::kPage, kBusyMessage, ctx);
    return;
  } catch (const BadInput& e) {  // a malformed query
    res = bad_input_answer(route, e.what(), ctx);
    return;
  } catch (const std::exception& e) {
    ctx.log.error(route.name + ": choosing the device failed: " + e.what());
    res = Response{};
    send_error(res, e.what(), 500);
    return;
  }
  // A null bridge falls back to the one in the caller's context. The new context points at
  // `choice`, a local of this call, so neither may be kept once the handler has returned.
  Context chosen{choice.bridge ? *choice.bridge : ctx.bridge, ctx.pages, ctx.log, ctx.jobs,
                 ctx.chooser, &choice};
  if (choice.kind != DeviceChoice::Kind::kDevice) {
    try {
      res = choice_needed(route, choice, chosen);
    } catch (const std::exception& e) {
      ctx.log.error(route.name + ": " + e.what());
      // The status stays 409 even when the picker cannot be rendered; the client gets the message
      // without the device list.
      res = Response{};
      send_error(res, choice.kind == DeviceChoice::Kind::kAmbiguous ? kSeveralDevicesMessage
                                                                    : kUnknownDeviceMessage,
                 409);
    }
    return;
  }
  run_handler(route, req, res, chosen);
}

}  // namespace adbdeck
