/*
 * Reads two system-service dumps line by line and turns the components they name into ServiceEntry
 * records. Both parsers cut the leading whitespace, recognise a line by its fixed prefix and hand
 * matches to one helper that drops repeats. The accessibility parser judges each line alone; the
 * device policy parser carries the indentation of an open heading from line to line, so its answer
 * depends on line order.
 */
#include "checkup/service_dumps.h"

#include <algorithm>

#include "base/text.h"

namespace adbdeck {
namespace {

size_t indent_of(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

void add(std::vector<ServiceEntry>& out, const Component& c, std::string_view line) {
  auto same = [&](const ServiceEntry& e) { return e.component == c; };
  // A component that is both owner and administrator is listed once, with the line that came first
  // as evidence.
  if (std::find_if(out.begin(), out.end(), same) == out.end()) out.push_back({c, trim(line)});
}

}  // namespace

std::vector<ServiceEntry> parse_enabled_accessibility(std::string_view dump) {
  std::vector<ServiceEntry> out;
  for_each_line(dump, [&](std::string_view line) {
    std::string_view body = line.substr(indent_of(line));
    if (body.substr(0, 17) != "Enabled services:") return;
    for (const Component& c : components_in(body)) add(out, c, body);
  });
  return out;
}

std::vector<ServiceEntry> parse_device_admins(std::string_view dump) {
  std::vector<ServiceEntry> out;
  // Indentation of the heading whose block is being read; npos: none.
  size_t admins_at = std::string_view::npos, owner_at = std::string_view::npos;
  for_each_line(dump, [&](std::string_view line) {
    if (trim(line).empty()) return;
    const size_t indent = indent_of(line);
    std::string_view body = line.substr(indent);
    // A line no deeper than the heading ends its block, checked before the headings so that a
    // sibling can open its own: after a heading at 2, "mPasswordOwner=-1" at 2 closes it.
    if (admins_at != std::string_view::npos && indent <= admins_at) admins_at = std::string_view::npos;
    if (owner_at != std::string_view::npos && indent <= owner_at) owner_at = std::string_view::npos;
    if (body.substr(0, 21) == "Enabled Device Admins") {
      admins_at = indent;
      return;
    }
    if (body.substr(0, 13) == "Device Owner:" || body.substr(0, 13) == "Profile Owner") {
      owner_at = indent;
      return;
    }
    // An admin's own line is its component and a colon; its details are
    // indented further and hold no component of their own.
    if (admins_at != std::string_view::npos && body.back() == ':') {
      // Detail lines such as "policies:" end in a colon too, so exactly one component must be
      // found.
      auto found = components_in(body);
      if (found.size() == 1) add(out, found.front(), body);
    }
    if (owner_at != std::string_view::npos && body.substr(0, 6) == "admin=") {
      for (const Component& c : components_in(body)) add(out, c, body);
    }
  });
  return out;
}

}  // namespace adbdeck
