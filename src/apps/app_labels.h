// Apps' labels, as the phone's launcher shows them. `dumpsys package`
// prints none, so they are read from each APK: the device's `unzip -p`
// (Android 9 and later ship one) streams the binary manifest and, where the
// label is a resource, a bounded head of the resource table; `base64`
// carries the bytes through adb's text channel; the host parses them
// (apk_label.h). Many packages share one framed device script, and what was
// read is kept by device, package, version code and APK path, so a page
// shown again costs one package listing.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device_bridge/bridge.h"
#include "service/json_answer.h"

namespace adbdeck {

// The most packages one labels request may name.
inline constexpr size_t kMaxLabelPackages = 64;

// Where a package's APK is and which build it is, from
// `pm list packages -f -u --show-versioncode`.
struct ApkLocation {
  std::string path;          // base.apk
  std::string version_code;  // empty where pm printed none
};

// The phone's serial, then where each package's APK is and its version
// code; the second for a package manager without the version-code option
// (before Android 9).
inline constexpr const char* kApkListingCommand =
    "shell getprop ro.serialno; pm list packages -f -u --show-versioncode";
inline constexpr const char* kApkListingCommandOld = "shell getprop ro.serialno; pm list packages -f -u";

// The listing's lines "package:PATH=NAME[ versionCode:N]" by name; lines of
// any other form, names that are not package names and paths that are not
// absolute are left out. PATH may itself hold "=" (Android 11's
// "/data/app/~~X==/NAME-Y==/base.apk"): the name follows the last one.
std::map<std::string, ApkLocation> parse_apk_listing(std::string_view text);

// What was read, shared by the service's requests. An empty label is a
// package whose APK gave none (it shows as its name); that too is kept, so
// an APK without a label is not read again and again.
class LabelCache {
 public:
  std::optional<std::string> find(const std::string& key) const;
  void store(const std::string& key, std::string label);
  size_t size() const;

 private:
  static constexpr size_t kMaxEntries = 20000;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> labels_;
};

struct LabelReadOptions {
  // Bytes of each file taken from the device, before base64. A manifest is
  // a few kilobytes, rarely a few hundred; a resource table holds the
  // label's text in its leading string pool and its entry in the package
  // after it, so a table cut inside either gives the name instead.
  size_t manifest_bytes = size_t{1} << 20;
  size_t table_bytes = size_t{4} << 20;
  // Resource tables read per device script: bounds one run's output
  // (base64 makes 4 MiB about 5.6 MB), so that a batch of large tables
  // stays well inside one run's time limit over USB 2.
  size_t tables_per_script = 4;
};

// The label of each of `packages` (valid package names), by name: the
// app's label, or the package name where none could be read. `device`
// names the phone for the cache. Throws DeviceBusy as the bridge does.
std::map<std::string, std::string> read_app_labels(DeviceBridge& bridge, LabelCache& cache,
                                                   const std::string& device,
                                                   const std::vector<std::string>& packages,
                                                   const LabelReadOptions& options = {});

// The labels route's answer for the query value `packages` (names joined
// by commas): 200 {"labels": {NAME: LABEL, ...}} in the order asked, or
// 400 for no names or more than kMaxLabelPackages. Names that are not
// package names are left out: they never reach the device, and a page has
// no row for them.
JsonAnswer app_labels_answer(DeviceBridge& bridge, LabelCache& cache, const std::string& device,
                             std::optional<std::string> packages);

// The device commands, for tests.
std::string manifest_section(const std::string& apk_path, size_t max_bytes);
std::string table_section(const std::string& apk_path, size_t max_bytes);

// Base64 as toybox writes it (line breaks every 76 characters); other white
// space is passed over too. nullopt for any other character.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace adbdeck
