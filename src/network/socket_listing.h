// The device's socket listing (`ss -tuna`): Netid, State, Recv-Q, Send-Q,
// Local Address:Port, Peer Address:Port, and on some releases a Process
// column. Android 11 to 14 print addresses either way: IPv6 in brackets
// ("[::ffff:1.2.3.4]:443", "[::]:*") or bare ("::ffff:1.2.3.4:443", ":::*"),
// wildcards as "*" or "0.0.0.0", and an interface after "%".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

inline constexpr const char* kSocketListingCommand = "shell ss -tuna";

struct SocketRow {
  std::string protocol;  // first field
  std::string state;     // second field
  std::string local;     // fifth field: local address and port as printed
  std::string peer;      // sixth field: peer address and port as printed
  std::string raw;       // the whole line, untrimmed
};

// The socket lines in listing order. Skipped: blank lines, the header line
// (first field "Netid", or "State" where the Netid column is left out), and
// lines of fewer than six fields.
std::vector<SocketRow> parse_socket_listing(std::string_view listing);

// The address part of an address:port field, in the form `ss` prints it
// (without brackets, zone or port). nullopt for "-", an empty field and
// wildcards ("*", 0.0.0.0, ::), which stand for no peer at all.
std::optional<std::string> peer_address(std::string_view field);

}  // namespace adbdeck
