#include "service/dispatch.h"

#include "service/http_io.h"
#include "service/limits.h"

namespace adbdeck {

Response error_page(const Context& ctx, const std::string& message, int status) {
  Response res;
  try {
    send_page(res, ctx, "error.html", text_object({{"message", message}}), status);
  } catch (const std::exception&) {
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
  res.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
  return res;
}

Response bad_input_answer(const Route& route, const std::string& message, const Context& ctx) {
  if (route.answers == Answers::kPage) return error_page(ctx, message, 400);
  Response res;
  send_error(res, message, 400, route.on_failure == OnFailure::kJsonErrorSuccess);
  return res;
}

void dispatch(const Route& route, const Request& req, Response& res, Context& ctx) {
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
    ctx.log.error(route.name + " failed");
    res = Response{};
    res.status = 500;
    res.set_content("Internal Server Error\n", "text/plain; charset=utf-8");
  }
}

}  // namespace adbdeck
