// The checkup routes: the page, start / status / cancel of the checkup job,
// the report of a run (HTML or JSON) and the list of saved reports.
#pragma once

#include <memory>

#include "indicators/list_files.h"
#include "service/route.h"

namespace adbdeck {

struct CheckupRouteOptions {
  bool scan_storage = true;  // tests of the other checks may leave the scan out
};

RouteTable checkup_routes(std::shared_ptr<ThreatListFiles> lists, CheckupRouteOptions options = {});

}  // namespace adbdeck
