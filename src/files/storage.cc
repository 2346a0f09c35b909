#include "files/storage.h"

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

std::vector<std::string> directory_info_sections(std::string_view path) {
  std::string p = folder_word(path);
  // Where find has -printf (Android 9 on), one find walk counts both: a
  // line feed per folder and one letter per regular file, so wc -lc gives
  // the folders as lines and folders plus files as bytes, and a name
  // holding a line break counts once. Before that, find -type f and
  // find -type d count lines. du walks once more for its total: toybox's
  // find has no blocks to print (-printf %b), and handing every path to
  // stat instead costs the device more than du's own walk.
  std::string files = "if find / -maxdepth 0 -printf '' >/dev/null 2>&1; then adbdeck_printf=1; find " + p +
                      " -type d -printf '\\n' -o -type f -printf f 2>/dev/null | wc -lc; else adbdeck_printf=; find " +
                      p + " -type f 2>/dev/null | wc -l; fi";
  std::string dirs = "[ -n \"$adbdeck_printf\" ] || find " + p + " -type d 2>/dev/null | wc -l";
  // du repeats the path after the figure; a line break in it must not
  // reach the answer.
  return {files, dirs, "du -sh " + p + " 2>/dev/null | head -n 1 | cut -f1"};
}

DirectoryInfo read_directory_info(const ScriptSections& sections) {
  auto text = [&](size_t i) { return sections.size() > i && sections[i] ? trim(sections[i]->text) : ""; };
  std::string files = text(0), dirs = text(1), total = text(2);
  auto count = [](const std::string& t) -> long long {
    if (!is_whole_number(t) || t.size() > 18) return 0;
    return std::stoll(t);
  };
  long long f = 0, d = 0;
  Words both = fixed_command(files);
  if (both.size() == 2 && count(both[0]) >= 0 && count(both[1]) >= count(both[0])) {
    // "FOLDERS FOLDERS+FILES" of the one find walk.
    d = count(both[0]);
    f = count(both[1]) - d;
  } else {
    f = count(files);
    d = count(dirs);
  }
  if (d > 0) d -= 1;
  DirectoryInfo info;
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
