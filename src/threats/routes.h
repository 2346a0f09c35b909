// The threat routes: the scan page, the synchronous scan, the scan as a job
// the page follows (start, status, cancel), and the log page.
#pragma once

#include <memory>

#include "indicators/list_files.h"
#include "service/route.h"
#include "threats/digest_scan.h"

namespace adbdeck {

RouteTable threats_routes(std::shared_ptr<ThreatListFiles> lists);

}  // namespace adbdeck
