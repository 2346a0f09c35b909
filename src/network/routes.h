// The network routes: the page, the three captures, the port filter, the
// firewall block, the address list and the malicious-peer report.
#pragma once

#include <memory>

#include "device_bridge/bridge.h"
#include "indicators/list_files.h"
#include "network/malicious.h"
#include "service/route.h"

namespace adbdeck {

// The report over the address list and one run of the socket listing;
// `listing` reuses a run the caller made already. Never fails outward
// (DeviceBusy aside).
MaliciousConnectionReport check_malicious_connections(ThreatListFiles& lists, DeviceBridge& bridge,
                                                      const CommandResult* listing = nullptr);

RouteTable network_routes(std::shared_ptr<ThreatListFiles> lists);

}  // namespace adbdeck
