/*
 * Checks how peers in ss output are matched against an address list, from a single field up to the
 * JSON report. Two sample listings show sockets in the bracketed and the bare IPv6 layout, and the
 * helpers build a list from text and reduce a report to the entries found, in row order. No device
 * is involved: each CommandResult is built in place from text and a failed flag.
 */
#include "network/malicious.h"

#include <gtest/gtest.h>

#include "network/socket_listing.h"

namespace adbdeck {
namespace {

using Json = nlohmann::ordered_json;

// iproute2 as on recent releases: IPv6 in brackets, wildcards 0.0.0.0 and
// [::], a Process column (filled only with -p).
constexpr const char* kBracketed =
    "Netid State  Recv-Q Send-Q          Local Address:Port            Peer Address:PortProcess\n"
    "udp   UNCONN 0      0                     0.0.0.0:5353                 0.0.0.0:*\n"
    "udp   ESTAB  0      0                192.168.1.8:39114         142.250.185.110:443\n"
    "tcp   LISTEN 0      50                  127.0.0.1:5037                 0.0.0.0:*\n"
    "tcp   LISTEN 0      4096                     [::]:5555                    [::]:*\n"
    "tcp   ESTAB  0      0                192.168.1.8:50412          185.220.101.47:443   "
    "users:((\"com.evil\",pid=4242,fd=61))\n"
    "tcp   ESTAB  0      0       [::ffff:192.168.1.8]:41562    [::ffff:203.0.113.9]:443\n"
    "tcp   ESTAB  0      0     [2a02:8108::4d1a]:60218           [2001:db8::bad]:443\n"
    "tcp   SYN-SENT 0    1                192.168.1.8:51877          193.233.48.112:4444\n";

// Older iproute2: bare IPv6 with the port after the last colon, wildcard "*".
constexpr const char* kBare =
    "Netid  State      Recv-Q Send-Q     Local Address:Port          Peer Address:Port \n"
    "udp    UNCONN     0      0                      *:5353                     *:*     \n"
    "tcp    LISTEN     0      128                  :::5555                    :::*      \n"
    "tcp    ESTAB      0      0      ::ffff:192.168.1.8:41562   ::ffff:203.0.113.9:443  \n"
    "tcp    ESTAB      0      0        2a02:8108::4d1a:60218       2001:db8::bad:443   \n"
    "tcp    ESTAB      0      0            192.168.1.8:50412       185.220.101.47:443   \n";

EntrySet list(const char* text) { return EntrySet::parse(text, CommentRule::kTrimmedLine); }

std::vector<std::string> matched_ips(const MaliciousConnectionReport& r) {
  std::vector<std::string> ips;
  for (const auto& c : r.connections) ips.push_back(c.remote_ip);
  return ips;
}

// Pairs a field with the address expected from it; nullptr stands for a field that names no peer.
// In the bare forms the port is cut at the last colon, so 2001:db8::bad:443 gives 2001:db8::bad,
// and :::* gives ::, which is refused as unspecified.
TEST(PeerAddress, EachPrintedForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"185.220.101.47:443", "185.220.101.47"},
      {"[2001:db8::bad]:443", "2001:db8::bad"},
      {"2001:db8::bad:443", "2001:db8::bad"},
      {"[::ffff:203.0.113.9]:443", "::ffff:203.0.113.9"},
      {"::ffff:203.0.113.9:443", "::ffff:203.0.113.9"},
      {"[fe80::1%wlan0]:123", "fe80::1"},
      {"192.168.1.1%wlan0:53", "192.168.1.1"},
      {"*:*", nullptr},
      {"*", nullptr},
      {"0.0.0.0:*", nullptr},
      {"[::]:*", nullptr},
      {":::*", nullptr},
      {"-", nullptr},
      {"", nullptr},
  };
  for (auto [field, want] : cases) {
    auto got = peer_address(field);
    // In the else branch got is dereferenced for the message only when the expectation fails, that
    // is, when it holds a value.
    if (want)
      EXPECT_EQ(got.value_or("<none>"), want) << field;
    else
      EXPECT_FALSE(got) << field << " gave " << *got;
  }
}

TEST(MatchMaliciousConnections, BothListingLayoutsFindTheSamePeers) {
  auto addresses = list(
      "# malicious\n185.220.101.47\n203.0.113.9\n2001:db8::bad\n193.233.48.112\n"
      "0.0.0.0\n*\n::\n127.0.0.1\n192.168.1.8\n");
  auto bracketed = match_malicious_connections({kBracketed, false}, addresses);
  EXPECT_EQ(matched_ips(bracketed),
            (std::vector<std::string>{"185.220.101.47", "203.0.113.9", "2001:db8::bad",
                                      "193.233.48.112"}));
  // Nine addresses; the # line is not an entry.
  EXPECT_EQ(bracketed.checked_ips_count, 9u);
  auto bare = match_malicious_connections({kBare, false}, addresses);
  EXPECT_EQ(matched_ips(bare),
            (std::vector<std::string>{"203.0.113.9", "2001:db8::bad", "185.220.101.47"}));

  // Local addresses (127.0.0.1, 192.168.1.8) are listed too but only the
  // peer decides; the record keeps the fields as printed.
  const auto& mapped = bracketed.connections[1];
  EXPECT_EQ(mapped.protocol, "tcp");
  EXPECT_EQ(mapped.state, "ESTAB");
  EXPECT_EQ(mapped.local_address, "[::ffff:192.168.1.8]:41562");
  EXPECT_EQ(mapped.remote_address, "[::ffff:203.0.113.9]:443");
  EXPECT_EQ(mapped.raw_connection,
            "tcp   ESTAB  0      0       [::ffff:192.168.1.8]:41562    [::ffff:203.0.113.9]:443");
  EXPECT_EQ(bracketed.connections[0].local_address, "192.168.1.8:50412");
}

TEST(MatchMaliciousConnections, MappedPeerMatchesItsOwnFormToo) {
  // The list holds only the mapped form, so the hit comes from the first lookup and is not
  // rewritten to 203.0.113.9.
  auto r = match_malicious_connections({kBracketed, false}, list("::ffff:203.0.113.9\n"));
  EXPECT_EQ(matched_ips(r), (std::vector<std::string>{"::ffff:203.0.113.9"}));
}

TEST(MatchMaliciousConnections, ShortHeaderOnlyAndFailedListings) {
  auto addresses = list("1.2.3.4\n");
  // Fewer than six fields: skipped, even with a listed address in them.
  auto short_lines = match_malicious_connections(
      {"tcp ESTAB 0 0 1.2.3.4:1\nudp UNCONN 0 1.2.3.4:5 1.2.3.4:6\n\n   \n", false}, addresses);
  // Both socket lines have five fields and yield no row, yet the text is not blank, so this is an
  // empty report rather than an error.
  EXPECT_FALSE(short_lines.error);
  EXPECT_TRUE(short_lines.connections.empty());
  auto header = match_malicious_connections(
      {"Netid State Recv-Q Send-Q Local Address:Port Peer Address:Port\n", false}, addresses);
  EXPECT_EQ(to_json(header),
            (Json{{"count", 0}, {"connections", Json::array()}, {"error", nullptr},
                  {"checked_ips_count", 1}}));
  // Empty text, blank text and a failed run end in the same error; in the last, the flag decides
  // and the device's own message is not passed on.
  for (const CommandResult& run : {CommandResult{"", false}, CommandResult{" \n", false},
                                   CommandResult{"Error: device offline", true}}) {
    auto r = match_malicious_connections(run, addresses);
    EXPECT_EQ(to_json(r), (Json{{"error", "No network connections found"}, {"connections", nullptr}}));
  }
  // Output that mentions "Error:" but ran fine is a listing.
  auto odd = match_malicious_connections(
      {"tcp ESTAB 0 0 10.0.0.2:5 1.2.3.4:443 Error:\n", false}, addresses);
  // The seventh field is not used as a column and the failed flag is false, so the row counts.
  EXPECT_EQ(odd.connections.size(), 1u);
}

TEST(MatchMaliciousConnections, ReportJsonMembersInOrder) {
  auto r = match_malicious_connections(
      {"tcp   ESTAB  0  0  10.0.0.2:5  1.2.3.4:443\r\n", false}, list("1.2.3.4"));
  // Compared as text to fix the member order and the null that clients receive. The inner spacing
  // of raw_connection stays, the \r\n does not.
  EXPECT_EQ(to_json(r).dump(),
            R"({"count":1,"connections":[{"protocol":"tcp","state":"ESTAB",)"
            R"("local_address":"10.0.0.2:5","remote_address":"1.2.3.4:443",)"
            R"("remote_ip":"1.2.3.4","raw_connection":"tcp   ESTAB  0  0  10.0.0.2:5  1.2.3.4:443"}],)"
            R"("error":null,"checked_ips_count":1})");
  EXPECT_EQ(to_json(malicious_report_error(kAddressListMissing)).dump(),
            R"({"error":"Malicious IPs file not found","connections":null})");
}

}  // namespace
}  // namespace adbdeck
