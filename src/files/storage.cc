#include "files/storage.h"

#include <set>

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "device_bridge/device_script.h"
#include "files/file_entry.h"
#include "files/paths.h"
#include "service/json_text.h"

namespace adbdeck {

nlohmann::ordered_json to_json(const DirectoryInfo& i) {
  return {{"file_count", i.file_count}, {"dir_count", i.dir_count}, {"total_size", i.total_size}};
}

void append_json(std::string& out, const DirectoryInfo& i) {
  out += '{';
  append_json_key(out, "file_count");
  append_json_string(out, i.file_count);
  out += ',';
  append_json_key(out, "dir_count");
  append_json_string(out, i.dir_count);
  out += ',';
  append_json_key(out, "total_size");
  append_json_string(out, i.total_size);
  out += '}';
}

nlohmann::ordered_json to_json(const StorageVolume& v) {
  return {{"filesystem", v.filesystem}, {"size", v.size},
          {"used", v.used},             {"available", v.available},
          {"use_percent", v.use_percent}, {"mounted", v.mounted}};
}

std::vector<StorageVolume> parse_storage_info(std::string_view text) {
  std::vector<StorageVolume> volumes;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    bool wanted = false;
    for (const char* mark : {"/storage/emulated", "/data", "/sdcard", "/mnt"})
      wanted = wanted || line.find(mark) != std::string_view::npos;
    Words f = fixed_command(line);
    if (!wanted || f.size() < 6) continue;
    volumes.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  if (volumes.empty()) volumes.push_back({"internal", "Unknown", "Unknown", "Unknown", "0%", "/sdcard"});
  return volumes;
}

std::vector<StorageVolume> get_storage_info(DeviceBridge& bridge) {
  CommandResult r = bridge.run_adb_command(fixed_command(kStorageCommand));
  if (r.failed || trim(r.text).empty()) return {};
  return parse_storage_info(r.text);
}

namespace {
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
// A removable volume's id as vold names it: 1234-ABCD (FAT) or a UUID.
bool is_volume_id(std::string_view id) {
  if (id.size() < 9) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return id.find('-') != std::string_view::npos;
}
}  // namespace

nlohmann::ordered_json to_json(const OfferedVolume& v) {
  nlohmann::ordered_json j = {{"label", v.label}, {"path", v.path}};
  nlohmann::ordered_json usage = to_json(v.usage);
  for (auto& [key, value] : usage.items()) j[key] = value;
  return j;
}

std::optional<OfferedVolume> volume_candidate(const StorageVolume& row) {
  const std::string& m = row.mounted;
  if (row.filesystem == "tmpfs") return std::nullopt;
  if (m == "/data" || m == "/sdcard" || starts_with(m, "/data/media") || starts_with(m, "/storage/emulated") ||
      starts_with(m, "/storage/self") || (starts_with(m, "/mnt/") && ends_with(m, "/emulated")))
    return OfferedVolume{"Internal storage", "/sdcard", row};
  std::string_view id = std::string_view(m).substr(m.rfind('/') + 1);
  if ((starts_with(m, "/mnt/") || starts_with(m, "/storage/")) && is_volume_id(id))
    return OfferedVolume{"SD card " + std::string(id), "/storage/" + std::string(id), row};
  return OfferedVolume{m, m, row};
}

std::vector<OfferedVolume> offered_volumes(DeviceBridge& bridge, const std::vector<StorageVolume>& rows) {
  std::vector<OfferedVolume> candidates;
  for (const auto& row : rows) {
    auto c = volume_candidate(row);
    if (!c) continue;
    bool seen = false;
    for (const auto& other : candidates) seen = seen || other.path == c->path;
    if (!seen) candidates.push_back(std::move(*c));
  }
  std::vector<std::string> sections;
  for (const auto& c : candidates) sections.push_back("ls " + folder_word(c.path) + " >/dev/null 2>&1");
  ScriptRun run = run_device_script(bridge, sections);
  std::vector<OfferedVolume> opened;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (run.sections[i] && run.sections[i]->status == 0) opened.push_back(std::move(candidates[i]));
  if (opened.empty()) {
    StorageVolume unknown{"internal", "Unknown", "Unknown", "Unknown", "0%", "/sdcard"};
    for (const auto& row : rows)
      if (auto c = volume_candidate(row); c && c->path == "/sdcard") unknown = row;
    opened.push_back({"Internal storage", "/sdcard", unknown});
  }
  return opened;
}

std::string du_human_readable(unsigned long long bytes) {
  // At most three digits: divide by 1024, rounding half up, while there are
  // more; a single digit then gets one decimal, worked out again from the
  // value before the last division and cut (not rounded) to one place.
  static constexpr const char* kUnits = " KMGTPEZY";
  unsigned long long num = bytes, before = 0;
  int unit = 0;
  while (num > 999) {
    before = num;
    num = (num + 512) / 1024;
    ++unit;
  }
  std::string out;
  if (unit > 0 && num < 10) {
    unsigned long long whole = before / 1024, rest = before - whole * 1024;
    out = std::to_string(whole) + "." + std::to_string((rest * 100 + 50) / 1024 / 10);
  } else {
    out = std::to_string(num);
  }
  if (unit > 0) out += kUnits[unit];
  return out;
}

namespace {

// The one walk: find walks the folder and hands every path it meets to
// stat (in batches, as xargs would), which prints the entry's mode, its
// 512-byte blocks, and for an entry whose blocks other names may share
// (not a folder, more than one link) the link count and device:inode that
// tell the names apart. sed drops the rest, and sort | uniq -c folds equal
// lines, so what crosses adb is a few lines per kind and size of entry
// rather than one per entry. (toybox's find has no %b for -printf.)
constexpr const char* kStatFormat = "'%f %b %h %d:%i'";

std::string walk_command(const std::string& p) {
  return "find " + p + " -exec stat -c " + kStatFormat +
         " {} + 2>/dev/null | sed -e 's/^\\(4[^ ]*\\) \\([0-9]*\\) .*/\\1 \\2/' -e 's/ 1 [0-9]*:[0-9]*$//'"
         " | sort | uniq -c";
}

}  // namespace

std::vector<std::string> directory_info_sections(std::string_view path) {
  std::string p = folder_word(path);
  // Where find can hand paths to stat (toybox, GNU), one walk gives all
  // three figures (section 3); elsewhere sections 0 to 2 walk three times,
  // as the older commands did.
  std::string can_walk = std::string("case $(find / -maxdepth 0 -exec stat -c ") + kStatFormat +
                         " {} + 2>/dev/null) in *[0-9]' '*[0-9]' '*[0-9]:*[0-9]) adbdeck_walk=1;; esac";
  // One dot per entry, so a name holding a line break counts once; a find
  // without -printf (before Android 9) counts lines instead.
  auto count = [&](const char* type) {
    return std::string("if find / -maxdepth 0 -printf '' >/dev/null 2>&1; then find ") + p +
           " -type " + type + " -printf . 2>/dev/null | wc -c; else find " + p + " -type " + type +
           " 2>/dev/null | wc -l; fi";
  };
  auto unless_walked = [](const std::string& command) { return "[ -n \"$adbdeck_walk\" ] || { " + command + "; }"; };
  // du repeats the path after the figure; a line break in it must not
  // reach the answer.
  return {"adbdeck_walk=; " + can_walk + "; " + unless_walked(count("f")), unless_walked(count("d")),
          unless_walked("du -sh " + p + " 2>/dev/null | head -n 1 | cut -f1"),
          "[ -z \"$adbdeck_walk\" ] || " + walk_command(p)};
}

WalkTotals read_walk(std::string_view folded) {
  WalkTotals t;
  std::set<std::string> shared;  // device:inode of names sharing blocks, counted once as du does
  size_t start = 0;
  while (start < folded.size()) {
    size_t nl = folded.find('\n', start);
    if (nl == std::string_view::npos) nl = folded.size();
    Words f = fixed_command(folded.substr(start, nl - start));
    start = nl + 1;
    // COUNT MODE BLOCKS [LINKS DEVICE:INODE]
    auto number = [](const std::string& w) { return !w.empty() && w.size() <= 18 && w.find_first_not_of("0123456789") == std::string::npos; };
    if ((f.size() != 3 && f.size() != 5) || !number(f[0]) || !number(f[2]) || f[1].size() > 8 ||
        f[1].find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    unsigned long long count = std::stoull(f[0]), blocks = std::stoull(f[2]);
    unsigned long mode = std::stoul(f[1], nullptr, 16);
    if (f.size() == 3) t.blocks += count * blocks;
    else if (shared.insert(f[4]).second) t.blocks += blocks;
    if ((mode & 0xF000) == 0x4000) t.dirs += static_cast<long long>(count);
    if ((mode & 0xF000) == 0x8000) t.files += static_cast<long long>(count);
    t.walked = true;
  }
  return t;
}

DirectoryInfo read_directory_info(const ScriptSections& sections) {
  auto text = [&](size_t i) { return sections.size() > i && sections[i] ? trim(sections[i]->text) : ""; };
  DirectoryInfo info;
  if (std::string walk = text(3); !walk.empty()) {
    WalkTotals t = read_walk(walk);
    if (!t.walked) return info;
    info.file_count = std::to_string(t.files);
    info.dir_count = std::to_string(t.dirs > 0 ? t.dirs - 1 : 0);
    info.total_size = du_human_readable(t.blocks * 512);
    return info;
  }
  std::string files = text(0), dirs = text(1), total = text(2);
  auto count = [](const std::string& t) -> long long {
    if (!is_whole_number(t) || t.size() > 18) return 0;
    return std::stoll(t);
  };
  long long f = count(files), d = count(dirs);
  if (d > 0) d -= 1;
  info.file_count = std::to_string(f < 0 ? 0 : f);
  info.dir_count = std::to_string(d < 0 ? 0 : d);
  info.total_size = total.empty() ? "Unknown" : total;
  return info;
}

DirectoryInfo get_directory_info_improved(DeviceBridge& bridge, std::string_view path,
                                          std::stop_token stop) {
  RunOptions options;
  options.stop = std::move(stop);
  ScriptRun run = run_device_script(bridge, directory_info_sections(path), options);
  if (run.run.failed) return DirectoryInfo{};
  return read_directory_info(run.sections);
}

}  // namespace adbdeck
