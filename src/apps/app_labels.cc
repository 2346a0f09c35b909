/*
 * Finds the labels of installed apps by reading their APKs on the phone, and answers the labels
 * request with them. A package listing gives each APK's path and version, which form the cache
 * key; what the cache lacks is read in framed scripts, manifests first and then resource tables in
 * batches. Each section comes back as base64, is decoded here and handed to the APK parsers. A
 * package keeps its own name as label wherever a step yields nothing. Only sections that arrived
 * are cached, so a broken run is tried again by the next request.
 */
#include "apps/app_labels.h"

#include <algorithm>

#include "apps/apk_label.h"
#include "apps/package_list.h"
#include "base/text.h"
#include "device_bridge/command_line.h"
#include "device_bridge/device_script.h"

namespace adbdeck {
namespace {

constexpr std::string_view kVersionMark = " versionCode:";

// read_app_labels passes the transport name and the serial, joined by a line feed, as `device`.
// The version code is empty after the old listing command, and then the path alone tells builds
// apart.
std::string cache_key(const std::string& device, const std::string& package, const ApkLocation& apk) {
  // Line feeds cannot occur in any of the parts (listing lines, names).
  return device + "\n" + package + "\n" + apk.version_code + "\n" + apk.path;
}

// head cuts the raw bytes before base64 makes them longer, so max_bytes limits file content and
// not the text sent: 3000 bytes travel as 4000 characters plus line breaks.
std::string unzip_section(const std::string& apk_path, const char* entry, size_t max_bytes) {
  // unzip's complaints (no such entry, not a zip) are not data; an empty
  // section is "nothing to read".
  return "unzip -p " + quote_for_device_shell(apk_path) + " " + entry + " 2>/dev/null | head -c " +
         std::to_string(max_bytes) + " | base64";
}

// A package the cache did not know. The key is made once from the listing and carried through both
// rounds, so the label is stored under the build that was listed. resource_id stays 0 until the
// manifest names a resource.
struct Pending {
  std::string package;
  std::string key;
  ApkLocation apk;
  uint32_t resource_id = 0;
};

struct ApkListing {
  std::string serial;  // the phone's own serial, where getprop gave one
  std::map<std::string, ApkLocation> apks;
};

// A failed run gives an empty listing, which makes list_apks try the older command. A first line
// that is already a package line means no serial was printed, and the serial stays empty.
ApkListing read_listing(const CommandResult& r) {
  ApkListing listing;
  if (r.failed) return listing;
  listing.apks = parse_apk_listing(r.text);
  std::string first = trim(r.text.substr(0, r.text.find('\n')));
  if (!first.starts_with("package:")) listing.serial = first;
  return listing;
}

// The phone's serial rides along: one transport name (a host and port, a
// USB path) may reach different phones over time, and the cache must not
// give one phone's labels to another.
ApkListing list_apks(DeviceBridge& bridge) {
  ApkListing listing = read_listing(bridge.run_adb_command(fixed_command(kApkListingCommand)));
  // No parsed package stands for both a failed run and a refusal printed as text. The second
  // listing replaces the first whole, so a refusal taken for a serial is dropped with it.
  if (listing.apks.empty()) {
    // A package manager older than the version-code option refuses it;
    // the path alone still tells an update apart (it moves).
    listing = read_listing(bridge.run_adb_command(fixed_command(kApkListingCommandOld)));
  }
  return listing;
}

}  // namespace

std::map<std::string, ApkLocation> parse_apk_listing(std::string_view text) {
  std::map<std::string, ApkLocation> out;
  for (std::string_view raw : split_lines(text)) {
    std::string line = trim(raw);
    std::string_view rest(line);
    if (!rest.starts_with("package:")) continue;
    rest.remove_prefix(8);
    ApkLocation apk;
    // The version is cut off first, so that the last = left is the one before the name.
    // "/data/app/~~X==/N-Y==/base.apk=com.n versionCode:42" gives version 42, then name com.n and
    // the path up to base.apk.
    if (size_t v = rest.rfind(kVersionMark); v != std::string_view::npos) {
      apk.version_code = std::string(rest.substr(v + kVersionMark.size()));
      rest = rest.substr(0, v);
    }
    size_t eq = rest.rfind('=');
    if (eq == std::string_view::npos) continue;
    std::string name(rest.substr(eq + 1));
    apk.path = std::string(rest.substr(0, eq));
    if (!is_valid_package_name(name) || !apk.path.starts_with("/")) continue;
    // A name listed twice keeps its later line.
    out[name] = std::move(apk);
  }
  return out;
}

// nullopt means never read, an empty string means read and found without a label. The label is
// returned as a copy, so a clear() from another thread cannot pull it from under the caller.
std::optional<std::string> LabelCache::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = labels_.find(key);
  if (it == labels_.end()) return std::nullopt;
  return it->second;
}

void LabelCache::store(const std::string& key, std::string label) {
  std::lock_guard lock(mutex_);
  // Keys of old versions and gone devices pile up over weeks of use; past
  // the bound everything is read afresh rather than tracking age.
  if (labels_.size() >= kMaxEntries) labels_.clear();
  labels_[key] = std::move(label);
}

size_t LabelCache::size() const {
  std::lock_guard lock(mutex_);
  return labels_.size();
}

std::string manifest_section(const std::string& apk_path, size_t max_bytes) {
  return unzip_section(apk_path, "AndroidManifest.xml", max_bytes);
}

std::string table_section(const std::string& apk_path, size_t max_bytes) {
  return unzip_section(apk_path, "resources.arsc", max_bytes);
}

// Collects six bits per character and writes three bytes after every fourth: "QUJD" is 16, 20, 9,
// 3 and gives "ABC".
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  bool ended = false;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == '=') {
      // Padding only marks the end; the bytes still owed follow from `count` after the loop.
      ended = true;
      continue;
    } else if (ch == '\n' || ch == '\r' || ch == ' ' || ch == '\t') {
      continue;
    } else {
      return std::nullopt;
    }
    if (ended) return std::nullopt;  // data after the padding
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16 & 0xFF);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // One left-over character holds six bits, too few for a byte, so the text was cut.
  if (count == 1) return std::nullopt;
  // Two characters hold 12 bits, of which the low four are filler: "RA" is 17 and 0, 1088 in all,
  // and 1088 >> 4 is 68, "D". Three characters hold 18 bits, two of them filler.
  if (count == 2) out += static_cast<char>(bits >> 4 & 0xFF);
  if (count == 3) {
    out += static_cast<char>(bits >> 10 & 0xFF);
    out += static_cast<char>(bits >> 2 & 0xFF);
  }
  return out;
}

std::map<std::string, std::string> read_app_labels(DeviceBridge& bridge, LabelCache& cache,
                                                   const std::string& device,
                                                   const std::vector<std::string>& packages,
                                                   const LabelReadOptions& options) {
  std::map<std::string, std::string> labels;
  // Every name is its own label from the start, so each early return or `continue` below leaves
  // the fallback in place.
  for (const auto& p : packages) labels[p] = p;
  if (packages.empty()) return labels;

  ApkListing listing = list_apks(bridge);
  std::string phone = device + "\n" + listing.serial;
  std::vector<Pending> manifests;
  for (const auto& [package, _] : labels) {
    auto apk = listing.apks.find(package);
    if (apk == listing.apks.end()) continue;
    std::string key = cache_key(phone, package, apk->second);
    if (auto known = cache.find(key)) {
      // An empty cached label keeps the package name and still spares the read.
      if (!known->empty()) labels[package] = *known;
      continue;
    }
    manifests.push_back({package, key, apk->second});
  }
  if (manifests.empty()) return labels;

  // The manifests first: a literal label (or none) ends there, and only the
  // packages whose label is a resource cost a table.
  std::vector<std::string> sections;
  for (const auto& p : manifests) sections.push_back(manifest_section(p.apk.path, options.manifest_bytes));
  // Section i answers manifests[i], so the two lists must keep the same order and length.
  ScriptRun run = run_device_script(bridge, sections);
  std::vector<Pending> tables;
  for (size_t i = 0; i < manifests.size(); ++i) {
    // A section that did not arrive is a run cut short: nothing is known
    // and nothing is kept.
    if (!run.sections[i]) continue;
    Pending& p = manifests[i];
    std::optional<std::string> bytes = decode_base64(run.sections[i]->text);
    ManifestLabel label = bytes ? manifest_label(*bytes) : ManifestLabel{};
    if (label.kind == ManifestLabel::Kind::kReference) {
      p.resource_id = label.resource_id;
      tables.push_back(p);
      continue;
    }
    if (!label.text.empty()) labels[p.package] = label.text;
    // An empty label is stored as well: the section arrived, so the same build would give the same
    // result again.
    cache.store(p.key, label.text);
  }

  // A step of 0 would keep the loop below from ever advancing.
  size_t per_script = std::max<size_t>(1, options.tables_per_script);
  for (size_t first = 0; first < tables.size(); first += per_script) {
    size_t last = std::min(tables.size(), first + per_script);
    sections.clear();
    for (size_t i = first; i < last; ++i) sections.push_back(table_section(tables[i].apk.path, options.table_bytes));
    ScriptRun tables_run = run_device_script(bridge, sections);
    for (size_t i = first; i < last; ++i) {
      // Sections count from 0 in each script, while i runs over all tables. With three tables and
      // two per script, table 2 is section 0 of the second run.
      const auto& section = tables_run.sections[i - first];
      if (!section) continue;
      const Pending& p = tables[i];
      std::optional<std::string> bytes = decode_base64(section->text);
      std::optional<std::string> text;
      if (bytes) text = resolve_string_resource(*bytes, p.resource_id);
      std::string label = text ? clean_label(*text) : std::string();
      if (!label.empty()) labels[p.package] = label;
      // The move empties `label`, so it has to come after the line that copies it into the result.
      cache.store(p.key, std::move(label));
    }
  }
  return labels;
}

JsonAnswer app_labels_answer(DeviceBridge& bridge, LabelCache& cache, const std::string& device,
                             std::optional<std::string> packages) {
  std::vector<std::string> names;
  std::string_view rest = packages ? std::string_view(*packages) : std::string_view();
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string name = trim(rest.substr(0, comma));
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (names.empty()) return {400, {{"error", "Package names are required"}}};
  // The limit counts distinct names before the validity check, so malformed names use it up too.
  if (names.size() > kMaxLabelPackages) {
    return {400, {{"error", "At most " + std::to_string(kMaxLabelPackages) + " packages per request"}}};
  }
  std::vector<std::string> valid;
  for (const auto& n : names) {
    if (is_valid_package_name(n)) valid.push_back(n);
  }
  // With no valid name left, this returns before touching the device and the answer is 200 with an
  // empty object.
  std::map<std::string, std::string> found = read_app_labels(bridge, cache, device, valid);
  nlohmann::ordered_json labels = nlohmann::ordered_json::object();
  // `found` is sorted by name; walking `valid` restores the order asked, which ordered_json keeps.
  for (const auto& n : valid) labels[n] = found[n];
  return {200, {{"labels", labels}}};
}

}  // namespace adbdeck
