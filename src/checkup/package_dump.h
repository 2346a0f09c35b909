// The full package dump (`dumpsys package` with no argument), as Android 11
// to 14 print it: one block per package under "Packages:", each
// "  Package [NAME] (HASH):" followed by indented "key=value" lines
// (installerPackageName, pkgFlags, timeStamp, lastUpdateTime, signatures),
// install permissions, and one "User N:" block per user with
// installed=true|false, firstInstallTime and runtime permissions.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

struct PackageRecord {
  std::string name;
  std::string installer;        // installerPackageName; empty when "null" or absent
  bool system = false;          // pkgFlags holds SYSTEM
  bool installed = true;        // for user 0 (false: removed for the user, code kept)
  std::string first_install;    // "2026-07-07 18:35:06" as printed, may be empty
  std::string last_update;      // likewise
  std::string version_name;
  std::set<std::string> granted;  // install permissions and user 0's runtime ones, granted=true
  // Signing-certificate digests where the dump prints them (hex, lower
  // case, no separators: 40 digits SHA-1, 64 SHA-256). Most releases print
  // only an in-memory hash ("signatures:[51ed3f60]"), which is none.
  std::vector<std::string> cert_digests;

  // The newest of the two times, for "newest first".
  const std::string& newest_time() const { return std::max(first_install, last_update); }
};

// Packages in dump order. Blocks under "Hidden system packages:" (the
// factory versions of updated system apps) are not separate packages.
std::vector<PackageRecord> parse_package_dump(std::string_view dump);

}  // namespace adbdeck
