/*
 * Splits the text of a socket listing into rows of fields and reduces a printed peer field to a
 * bare address. The two are separate steps: rows keep the peer as printed, and a caller passes
 * that field to peer_address to get something it can look up.
 */
#include "network/socket_listing.h"

#include "base/text.h"
#include "network/address.h"

namespace adbdeck {
namespace {

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

std::vector<SocketRow> parse_socket_listing(std::string_view listing) {
  std::vector<SocketRow> rows;
  size_t pos = 0;
  // An unterminated last line ends at size(), which puts pos at size() + 1 and ends the loop;
  // after a final line break one empty line is read and skipped.
  while (pos <= listing.size()) {
    size_t end = listing.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(pos, end - pos);
    pos = end + 1;
    if (end < listing.size() && listing[end] == '\r' && pos < listing.size() && listing[pos] == '\n')
      ++pos;
    auto fields = fields_of(line);
    // Fields 4 and 5 are read below, so six fields is the least that will do; header lines are
    // known by their first word.
    if (fields.size() < 6 || fields[0] == "Netid" || fields[0] == "State") continue;
    rows.push_back(SocketRow{std::string(fields[0]), std::string(fields[1]), std::string(fields[4]),
                             std::string(fields[5]), std::string(line)});
  }
  return rows;
}

std::optional<std::string> peer_address(std::string_view field) {
  std::string_view address;
  if (!field.empty() && field.front() == '[') {
    size_t close = field.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    // [2001:db8::bad]:443 has its closing bracket at index 14, so the 13 characters from index 1
    // are taken.
    address = field.substr(1, close - 1);
  } else {
    // The port follows the last colon; a bare IPv6 address has colons of
    // its own before it.
    size_t colon = field.rfind(':');
    address = colon == std::string_view::npos ? field : field.substr(0, colon);
  }
  if (size_t zone = address.find('%'); zone != std::string_view::npos)
    address = address.substr(0, zone);
  if (address.empty() || address == "-" || address == "*") return std::nullopt;
  // The field :::* is cut to ::, which parses as unspecified and names no peer.
  if (auto ip = parse_ip_literal(address); ip && ip->unspecified) return std::nullopt;
  return std::string(address);
}

}  // namespace adbdeck
