// The dashboard's routes: the page and its live usage, thin handlers over
// the device work of dashboard_facts.h.
#pragma once

#include <memory>
#include <optional>

#include "base/single_flight.h"
#include "overview/dashboard_facts.h"
#include "service/route.h"

namespace adbdeck {

// Requests for the page (or the usage) of one device that arrive together
// share one run of its device work, presence test included: a request joins
// the run that starts next, never one already under way, so no answer is
// older than its request, while a burst of loads costs one run rather than
// one each. Keyed by the device's bridge, the same object for every request
// to that device. An empty value: no device was attached.
struct DashboardRuns {
  SingleFlight<const DeviceBridge*, std::optional<Dashboard>> pages;
  SingleFlight<const DeviceBridge*, std::optional<Usage>> usage;
};

// The two dashboard routes, then the small routes its page polls
// (device_status.h). The two share `runs` among their requests.
RouteTable dashboard_routes(std::shared_ptr<DashboardRuns> runs = std::make_shared<DashboardRuns>());

}  // namespace adbdeck
