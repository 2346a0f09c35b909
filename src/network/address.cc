/*
 * Parses one address by trying strict dotted decimal first and IPv6 only when the text has a
 * colon. Both paths reduce the text to bytes and print those bytes again, so different spellings
 * of one address get the same canonical string. The mapped IPv4 form and the unspecified flag are
 * taken from the bytes too, not from the text.
 */
#include "network/address.h"

#include <arpa/inet.h>

#include <cstring>

namespace adbdeck {
namespace {

bool parse_dotted_quad(std::string_view text, unsigned char out[4]) {
  int part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t start = i;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less, so it cannot overflow. In
    // "1234.1.1.1" the digit 4 is left over and fails the dot check below.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + unsigned(text[i] - '0');
      ++i;
    }
    size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    out[part++] = static_cast<unsigned char>(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

std::string dotted(const unsigned char b[4]) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace

std::optional<IpLiteral> parse_ip_literal(std::string_view text) {
  unsigned char v4[4];
  if (parse_dotted_quad(text, v4)) {
    IpLiteral ip{IpLiteral::Family::kIpv4, dotted(v4), std::nullopt, false};
    ip.unspecified = (v4[0] | v4[1] | v4[2] | v4[3]) == 0;
    return ip;
  }
  if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find(':') == std::string_view::npos)
    return std::nullopt;
  std::string z(text);  // inet_pton wants a terminated string
  unsigned char v6[16];
  if (inet_pton(AF_INET6, z.c_str(), v6) != 1) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, v6, buf, sizeof buf)) return std::nullopt;
  IpLiteral ip{IpLiteral::Family::kIpv6, buf, std::nullopt, false};
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, kMappedPrefix, 12) == 0) ip.mapped_ipv4 = dotted(v6 + 12);
  static constexpr unsigned char kZero[16] = {};
  ip.unspecified = std::memcmp(v6, kZero, 16) == 0;
  return ip;
}

}  // namespace adbdeck
