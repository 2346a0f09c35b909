// Literal network addresses: telling an address from a host name or a range,
// and writing it the way the device's socket listing prints it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace adbdeck {

struct IpLiteral {
  enum class Family { kIpv4, kIpv6 };
  Family family;
  // Dotted decimal, or IPv6 compressed and lower case as inet_ntop writes it
  // (the form `ss` prints).
  std::string canonical;
  // For an IPv4-mapped IPv6 address (::ffff:a.b.c.d), the dotted IPv4 form.
  std::optional<std::string> mapped_ipv4;
  // 0.0.0.0 or ::, the wildcard of a listening socket: never a peer.
  bool unspecified = false;
};

// One literal IPv4 address in dotted decimal (four numbers 0-255, no leading
// zeros, which some parsers read as octal) or one literal IPv6 address.
// Anything else, a host name, a prefix length, a zone, a port, is nullopt.
std::optional<IpLiteral> parse_ip_literal(std::string_view text);

}  // namespace adbdeck
