// The network routes: the page, the three captures, the port filter, the
// firewall block, the address list and the malicious-peer report.
#pragma once

#include <memory>

#include "device_bridge/bridge.h"
#include "indicators/list_files.h"
#include "network/malicious.h"
#include "service/route.h"

namespace adbdeck {

RouteTable network_routes(std::shared_ptr<ThreatListFiles> lists);

}  // namespace adbdeck
