// What a route handler gets, and the table entries that subsystems hand to
// the server.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <httplib.h>

#include "device_bridge/bridge.h"
#include "device_bridge/jobs.h"
#include "service/log.h"
#include "service/pages.h"

namespace adbdeck {

struct Context {
  DeviceBridge& bridge;
  const Pages& pages;
  Logger& log;
  JobRegistry& jobs;  // long work: scans that run for minutes
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&, Context&)>;

// How a handler's own failure (an exception) is answered.
enum class OnFailure {
  kJsonError,         // 500 {"error": text}
  kJsonErrorSuccess,  // 500 {"error": text, "success": false}
  kServerPage,        // the HTTP layer's own 500 page
  kCustom,            // the handler catches its failures itself
};

struct Route {
  std::string path;
  std::vector<std::string> methods;  // "GET", "POST"
  std::string name;                  // handler name, for logs
  Handler handler;
  OnFailure on_failure = OnFailure::kJsonError;
};

using RouteTable = std::vector<Route>;

}  // namespace adbdeck
