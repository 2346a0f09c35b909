// What a route handler gets, and the table entries that subsystems hand to
// the server.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device_bridge/bridge.h"
#include "device_bridge/jobs.h"
#include "service/device_choice.h"
#include "service/http.h"
#include "service/log.h"
#include "service/pages.h"

namespace adbdeck {

struct Context {
  DeviceBridge& bridge;
  const Pages& pages;
  Logger& log;
  JobRegistry& jobs;  // long work: scans that run for minutes
  // Chooses each request's device among several; none: `bridge` serves
  // every request, as with one device.
  DeviceChooser* chooser = nullptr;
  // The request's choice, once made (pages name the chosen device and show
  // the picker from it).
  const DeviceChoice* choice = nullptr;
};

// Runs on a handler thread, never on the connection loop, so it may wait on
// device commands.
using Handler = std::function<void(const Request&, Response&, Context&)>;

// How a handler's own failure (an exception) is answered.
enum class OnFailure {
  kJsonError,         // 500 {"error": text}
  kJsonErrorSuccess,  // 500 {"error": text, "success": false}
  kPlainTextError,    // the HTTP layer's own 500: "Internal Server Error" as plain text
  kCustom,            // the handler catches its failures itself
};

// What the route answers, for the layer's own answers on its behalf (a busy
// device, a bad input): an error object, or the error page.
enum class Answers { kJson, kPage };

// How the body reaches the handler.
enum class BodyKind {
  kSmall,     // whole, in Request::body, at most kMaxBodyBytes
  kStreamed,  // piece by piece through Request::stream, up to --max-upload
};

struct Route {
  std::string path;                  // matched exactly
  std::vector<std::string> methods;  // "GET", "POST"
  std::string name;                  // handler name, for logs
  Handler handler;
  OnFailure on_failure = OnFailure::kJsonError;
  Answers answers = Answers::kJson;
  BodyKind body = BodyKind::kSmall;
  // Reachable without a session once a lock password is set.
  bool is_public = false;
  // Whether the handler acts on the chosen device. Routes that do not (a
  // job's status by its id, the fleet) run with several devices attached
  // and no choice.
  bool acts_on_device = true;
};

using RouteTable = std::vector<Route>;

}  // namespace adbdeck
