// Parsers for the short device answers the checkup reads: getprop,
// `settings list`, the su probe, and the component lists that settings and
// dumps hold. Pure: text in, records out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

// `getprop` with no argument: lines "[name]: [value]". Lines of any other
// shape (a value that runs over several lines) are left out.
std::map<std::string, std::string> parse_getprop(std::string_view text);

// `settings list NAMESPACE`: lines "key=value" (the value may hold "=" and
// is "null" when unset).
std::map<std::string, std::string> parse_settings_list(std::string_view text);

// An Android component "package/class" (".Cls" short form kept as printed).
struct Component {
  std::string package;
  std::string name;  // the whole "package/class" text
  bool operator==(const Component&) const = default;
};

// Every "package/class" in a text: settings values (joined by ":"), dump
// lines such as "Enabled services:{{com.a/.S}, {com.b/com.b.T}}" or
// "admin=ComponentInfo{com.c/com.c.Admin}". Repeats left out, in order.
std::vector<Component> components_in(std::string_view text);

// What the su probe printed (see checkup/collect.cc): where `su` is, what
// `su -v` says, and the shell's own uid.
struct RootProbe {
  std::string su_path;     // empty: no su on the search path
  std::string su_version;  // first line of `su -v`, e.g. "27.0:MAGISKSU"
  std::optional<int> uid;  // `id -u`
};
RootProbe parse_root_probe(std::string_view text);

// "2025-04-05" as days since 1970-01-01, nullopt for anything else.
std::optional<long> days_from_date(std::string_view date);

}  // namespace adbdeck
