/*
 * Turns the text of a package dump into one record per visible package. split_package_dump cuts
 * the text into blocks, and each block is read line by line, the indent deciding what a line can
 * mean. Two pieces of state carry over between the lines of a block: which permission list is open
 * and whose user details are being read. The helpers look at single lines and know nothing of that
 * state, so the parser must decide when to call them.
 */
#include "checkup/package_dump.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "apps/package_dump_blocks.h"
#include "base/text.h"

namespace adbdeck {
namespace {

std::optional<std::string_view> after(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  return line.substr(key.size());
}

// Hex runs of 40 or 64 digits (colons between pairs allowed) in a line that
// speaks of certificates or signing.
void add_cert_digests(std::string_view line, std::vector<std::string>& out) {
  const std::string l = to_lower_ascii(line);
  if (l.find("cert") == std::string::npos && l.find("sign") == std::string::npos) return;
  size_t i = 0;
  while (i < l.size()) {
    if (!std::isxdigit(static_cast<unsigned char>(l[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    std::string hex;
    while (j < l.size() && (std::isxdigit(static_cast<unsigned char>(l[j])) || l[j] == ':')) {
      if (l[j] != ':') hex += l[j];
      ++j;
    }
    // A run that touches another letter or digit is part of a longer word and is dropped, like the
    // "ce" that begins "cert".
    const bool bounded = (i == 0 || !std::isalnum(static_cast<unsigned char>(l[i - 1]))) &&
                         (j == l.size() || !std::isalnum(static_cast<unsigned char>(l[j])));
    if (bounded && (hex.size() == 40 || hex.size() == 64) &&
        std::find(out.begin(), out.end(), hex) == out.end())
      out.push_back(hex);
    i = j;
  }
}

// "android.permission.CAMERA: granted=true, flags=[ ... ]" (Android 11 may
// print "android.permission.READ_SMS: restricted=true" for one it holds
// back, which is no grant).
void add_permission(std::string_view line, std::set<std::string>& granted) {
  // The name ends at the first ": ", and the grant is looked for only from there on.
  size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return;
  if (line.find("granted=true", colon) == std::string_view::npos) return;
  granted.insert(std::string(line.substr(0, colon)));
}

}  // namespace

std::vector<PackageRecord> parse_package_dump(std::string_view dump) {
  std::vector<PackageRecord> packages;
  for (const PackageBlock& block : split_package_dump(dump)) {
    if (block.hidden) continue;
    // The reference stays valid for the whole block, since the vector grows only when the next
    // block begins.
    PackageRecord& current = packages.emplace_back();
    current.name = std::string(block.name);
    enum class Perms { kNone, kInstall, kRuntime } perms = Perms::kNone;
    // -1 stands for no user yet, so per-user details count only after a "User 0:" line.
    int user = -1;
    std::string_view text = block.text;
    // The + 1 drops the newline too; without a newline, npos + 1 wraps to 0 and nothing is
    // removed.
    text.remove_prefix(std::min(text.size(), text.find('\n') + 1));  // the header line
    for_each_line(text, [&](std::string_view line) {
      if (line.empty()) return;
      const size_t indent = dump_indent(line);
      const std::string_view body = line.substr(indent);
      if (indent == 4) {
        // A line at indent 4 closes whichever permission list was open.
        perms = Perms::kNone;
        if (auto v = after(body, "installerPackageName=")) {
          current.installer = *v == "null" ? "" : std::string(*v);
        } else if (auto v = after(body, "pkgFlags=")) {
          // The spaces make this match a whole flag, not a longer one that merely contains SYSTEM.
          current.system = v->find(" SYSTEM ") != std::string_view::npos;
        } else if (auto v = after(body, "lastUpdateTime=")) {
          current.last_update = std::string(*v);
        } else if (auto v = after(body, "firstInstallTime=")) {
          current.first_install = std::string(*v);  // Android 11 and 12 print it here
        } else if (auto v = after(body, "versionName=")) {
          current.version_name = std::string(*v);
        } else if (body == "install permissions:") {
          perms = Perms::kInstall;
        } else if (auto v = after(body, "User ")) {
          size_t colon = v->find(':');
          user = colon == std::string_view::npos ? -1 : std::atoi(std::string(v->substr(0, colon)).c_str());
          // Other users' lines leave the field alone, so an app removed only for user 10 still
          // counts as installed.
          if (user == 0) current.installed = v->find("installed=false") == std::string_view::npos;
        }
        add_cert_digests(body, current.cert_digests);
        return;
      }
      // Deeper lines: permission entries and the per-user details.
      if (indent == 6) {
        if (body == "runtime permissions:") {
          perms = user == 0 ? Perms::kRuntime : Perms::kNone;
          return;
        }
        // Install permissions sit at indent 6, while runtime ones sit at 8 under their heading.
        if (perms == Perms::kInstall) {
          add_permission(body, current.granted);
          return;
        }
        perms = Perms::kNone;
        if (user == 0) {
          // User 0's own time replaces one read earlier at indent 4.
          if (auto v = after(body, "firstInstallTime=")) current.first_install = std::string(*v);
        }
        add_cert_digests(body, current.cert_digests);
        return;
      }
      if (perms == Perms::kRuntime && indent == 8) add_permission(body, current.granted);
      else add_cert_digests(body, current.cert_digests);
    });
  }
  return packages;
}

}  // namespace adbdeck
