// Matching the peers of the device's sockets against the address list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"
#include "indicators/list_files.h"
#include "indicators/threat_list.h"
#include "service/json_answer.h"

namespace adbdeck {

struct MaliciousConnection {
  std::string protocol;
  std::string state;
  std::string local_address;   // the local address:port field
  std::string remote_address;  // the peer address:port field as printed
  std::string remote_ip;       // the list entry that matched
  std::string raw_connection;  // the whole socket line, untrimmed
};

// Either "count", "connections", "error": null and "checked_ips_count", or
// (when `error` is set) "error" and "connections": null alone.
struct MaliciousConnectionReport {
  std::optional<std::string> error;
  std::vector<MaliciousConnection> connections;
  size_t checked_ips_count = 0;
};

inline constexpr const char* kAddressListMissing = "Malicious IPs file not found";
inline constexpr const char* kNoConnectionsFound = "No network connections found";

// The list entry that a peer field matches: its address as printed, or for
// an IPv4-mapped IPv6 peer also its plain IPv4 form. nullopt for no match
// and for fields that name no peer (wildcards, "-").
std::optional<std::string> match_peer(std::string_view peer_field, const EntrySet& addresses);

// The report over one run of the socket listing. A failed or empty run says
// "No network connections found".
MaliciousConnectionReport match_malicious_connections(const CommandResult& listing,
                                                      const EntrySet& addresses);

// The report for a list that could not be read ("Malicious IPs file not
// found" for a missing one, else the failure's text).
MaliciousConnectionReport malicious_report_error(std::string error);

// The report when the address list could not be read (then the device is
// not asked): "Malicious IPs file not found" for a missing list, else the
// failure's text. nullopt when the list was read.
std::optional<MaliciousConnectionReport> list_failure_report(
    const ListRead<std::shared_ptr<const EntrySet>>& list);

// The list route's answer from the file as read: 200 {"ips": entries in
// file order, repeats kept, "#" tested on the line as read}, 404 "Malicious
// IPs file not found", or 500 with the failure's text.
JsonAnswer malicious_ip_list_answer(const ListRead<std::string>& file);

nlohmann::ordered_json to_json(const MaliciousConnection& c);
nlohmann::ordered_json to_json(const MaliciousConnectionReport& report);

// The report over the address list and one run of the socket listing;
// `listing` reuses a run the caller made already. Never fails outward
// (DeviceBusy aside).
MaliciousConnectionReport check_malicious_connections(ThreatListFiles& lists, DeviceBridge& bridge,
                                                      const CommandResult* listing = nullptr);

}  // namespace adbdeck
