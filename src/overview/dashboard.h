// The dashboard's routes: the page and its live usage, thin handlers over
// the device work of dashboard_facts.h.
#pragma once

#include "overview/dashboard_facts.h"
#include "service/route.h"

namespace adbdeck {

// The two dashboard routes, then the small routes its page polls
// (device_status.h).
RouteTable dashboard_routes();

}  // namespace adbdeck
