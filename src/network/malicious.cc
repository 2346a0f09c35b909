/*
 * Finds the sockets whose peer is on an address list and turns the outcome into JSON.
 * check_malicious_connections reads the list first, stops on a failure, and only then takes a
 * listing from the caller or the device; each parsed row goes through match_peer, and hits become
 * connections in listing order. Failures of the list or the listing travel as a report whose error
 * is set, which to_json prints in a shape of its own.
 */
#include "network/malicious.h"

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "network/address.h"
#include "network/socket_listing.h"

namespace adbdeck {

std::optional<std::string> match_peer(std::string_view peer_field, const EntrySet& addresses) {
  auto address = peer_address(peer_field);
  if (!address) return std::nullopt;
  if (addresses.contains(*address)) return address;
  // A dual-stack socket shows an IPv4 peer as ::ffff:a.b.c.d; lists name
  // such peers by their IPv4 address.
  if (auto ip = parse_ip_literal(*address); ip && ip->mapped_ipv4) {
    if (addresses.contains(*ip->mapped_ipv4)) return ip->mapped_ipv4;
  }
  return std::nullopt;
}

MaliciousConnectionReport match_malicious_connections(const CommandResult& listing,
                                                      const EntrySet& addresses) {
  // Blank text counts as no listing, but a header alone does not: it yields a report with count 0
  // and a null error.
  if (listing.failed || trim(listing.text).empty()) return malicious_report_error(kNoConnectionsFound);
  MaliciousConnectionReport report;
  report.checked_ips_count = addresses.size();
  for (auto& row : parse_socket_listing(listing.text)) {
    auto matched = match_peer(row.peer, addresses);
    if (!matched) continue;
    // The row is emptied here, so match_peer has to read row.peer before this point.
    report.connections.push_back(MaliciousConnection{std::move(row.protocol), std::move(row.state),
                                                     std::move(row.local), std::move(row.peer),
                                                     std::move(*matched), std::move(row.raw)});
  }
  return report;
}

MaliciousConnectionReport malicious_report_error(std::string error) {
  MaliciousConnectionReport report;
  report.error = std::move(error);
  return report;
}

std::optional<MaliciousConnectionReport> list_failure_report(
    const ListRead<std::shared_ptr<const EntrySet>>& list) {
  using Status = ListRead<std::shared_ptr<const EntrySet>>::Status;
  if (list.status == Status::kMissing) return malicious_report_error(kAddressListMissing);
  // A null set is treated as a failure even under kRead, so callers may dereference value once
  // this returns nullopt.
  if (list.status == Status::kFailed || !list.value) return malicious_report_error(list.error);
  return std::nullopt;
}

JsonAnswer malicious_ip_list_answer(const ListRead<std::string>& file) {
  using Status = ListRead<std::string>::Status;
  if (file.status == Status::kMissing) return JsonAnswer{404, {{"error", kAddressListMissing}}};
  if (file.status == Status::kFailed) return JsonAnswer{500, {{"error", file.error}}};
  return JsonAnswer{200, {{"ips", parse_entry_list(file.value, CommentRule::kLineAsRead)}}};
}

nlohmann::ordered_json to_json(const MaliciousConnection& c) {
  return {{"protocol", c.protocol},           {"state", c.state},
          {"local_address", c.local_address}, {"remote_address", c.remote_address},
          {"remote_ip", c.remote_ip},         {"raw_connection", c.raw_connection}};
}

nlohmann::ordered_json to_json(const MaliciousConnectionReport& report) {
  nlohmann::ordered_json j;
  if (report.error) {
    j["error"] = *report.error;
    j["connections"] = nullptr;
    return j;
  }
  j["count"] = report.connections.size();
  // Set to an array explicitly, since a default json value is null and null connections mark the
  // error shape.
  j["connections"] = nlohmann::ordered_json::array();
  for (const auto& c : report.connections) j["connections"].push_back(to_json(c));
  j["error"] = nullptr;
  j["checked_ips_count"] = report.checked_ips_count;
  return j;
}

MaliciousConnectionReport check_malicious_connections(ThreatListFiles& lists, DeviceBridge& bridge,
                                                      const CommandResult* listing) {
  ListRead<std::shared_ptr<const EntrySet>> set;
  // Only the list read is guarded; an exception from the device command below passes to the
  // caller.
  try {
    set = lists.cache.read(lists.addresses(), CommentRule::kTrimmedLine);
  } catch (const std::exception& e) {
    return malicious_report_error(e.what());
  }
  if (auto failure = list_failure_report(set)) return *failure;
  if (listing) return match_malicious_connections(*listing, *set.value);
  return match_malicious_connections(bridge.run_adb_command(fixed_command(kSocketListingCommand)),
                                     *set.value);
}

}  // namespace adbdeck
