/*
 * Answers the status route by loading the indicators anew for each request; the handler's copy of
 * `lists` keeps the shared cache alive.
 */
#include "indicators/routes.h"

#include <ctime>

#include "indicators/index.h"
#include "service/http_io.h"

namespace adbdeck {

RouteTable indicators_routes(std::shared_ptr<ThreatListFiles> lists) {
  auto status = [lists](const Request&, Response& res, Context&) {
    send_json(res, indicator_status_json(load_indicators(*lists), std::time(nullptr)));
  };
  return {{"/indicators/status", {"GET"}, "indicators_status", status}};
}

}  // namespace adbdeck
