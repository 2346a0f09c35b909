// Runs one handler and turns whatever escapes it into an answer: the one
// place where failures become statuses.
#pragma once

#include <string>

#include "service/http.h"
#include "service/route.h"

namespace adbdeck {

inline constexpr const char* kBusyMessage = "The service is busy; try again shortly";
inline constexpr const char* kSeveralDevicesMessage = "Several devices are attached: choose one";
inline constexpr const char* kUnknownDeviceMessage = "The chosen device is not attached: choose one";
// The page that lists the devices to choose from (the fleet page).
inline constexpr const char* kPickerPage = "devices.html";

// Runs the route's handler and answers what escapes it: 503 when device
// commands are saturated, 400 for a malformed input, else the route's
// OnFailure answer. With a chooser, a route that is not public first gets
// the request's device and runs on that device's bridge; a request whose
// device cannot be told is answered with the picker page or 409 and the
// devices to choose from.
void dispatch(const Route& route, const Request& req, Response& res, Context& ctx);

// 503 with Retry-After, as an error object or the error page (when `page`).
Response busy_answer(bool page, const std::string& message, const Context& ctx);

// A malformed input, answered 400 in the route's kind: the error page, or an
// error object (with "success": false where the route's failures carry it).
Response bad_input_answer(const Route& route, const std::string& message, const Context& ctx);

// The error page for a browser, with `status` (the plain `fallback` text when
// the page cannot be rendered).
Response error_page(const Context& ctx, const std::string& message, int status);

}  // namespace adbdeck
