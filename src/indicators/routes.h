// What indicators the host has loaded, for the pages that compare against
// them: GET /indicators/status.
#pragma once

#include <memory>

#include "indicators/list_files.h"
#include "service/route.h"

namespace adbdeck {

RouteTable indicators_routes(std::shared_ptr<ThreatListFiles> lists);

}  // namespace adbdeck
