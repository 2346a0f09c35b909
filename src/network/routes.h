// The network routes: the page, the three captures, the port filter, the
// firewall block, the address list and the malicious-peer report.
#pragma once

#include <filesystem>
#include <memory>

#include "device_bridge/bridge.h"
#include "network/malicious.h"
#include "network/threat_list.h"
#include "service/route.h"

namespace adbdeck {

// Where the threat lists are and the one cache of what was read from them,
// shared by the network and threat routes of one service.
struct ThreatListFiles {
  std::filesystem::path folder;  // holds malware/; empty: the working folder
  ThreatListCache cache;

  std::filesystem::path addresses() const { return folder / kAddressListPath; }
  std::filesystem::path digests() const { return folder / kDigestListPath; }
};

// The report over the address list and one run of the socket listing;
// `listing` reuses a run the caller made already. Never fails outward
// (DeviceBusy aside).
MaliciousConnectionReport check_malicious_connections(ThreatListFiles& lists, DeviceBridge& bridge,
                                                      const CommandResult* listing = nullptr);

RouteTable network_routes(std::shared_ptr<ThreatListFiles> lists);

}  // namespace adbdeck
