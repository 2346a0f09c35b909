#include "files/storage.h"

#include "device_bridge/command_line.h"
#include "device_bridge/text.h"
#include "files/entry_probe.h"
#include "files/file_entry.h"
#include "files/paths.h"

namespace adbdeck {

nlohmann::ordered_json to_json(const DirectoryInfo& i) {
  return {{"file_count", i.file_count}, {"dir_count", i.dir_count}, {"total_size", i.total_size}};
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

std::string build_directory_info_script(std::string_view path, std::string_view token) {
  std::string p = folder_word(path);
  std::string s = "T=" + std::string(token) + "\n";
  // One dot per entry, so a name holding a line break counts once; a find
  // without -printf (before Android 9) counts lines instead.
  s += "if find / -maxdepth 0 -printf '' >/dev/null 2>&1 </dev/null; then\n"
       " c() { find " + p + " -type $1 -printf . 2>/dev/null </dev/null | wc -c; }\n"
       "else\n"
       " c() { find " + p + " -type $1 2>/dev/null </dev/null | wc -l; }\n"
       "fi\n";
  s += "echo \"$T:0:F\"; c f\n";
  s += "echo \"$T:1:D\"; c d\n";
  // du repeats the path after the figure; a line break in it must not
  // reach the answer.
  s += "echo \"$T:2:U\"; du -sh " + p + " 2>/dev/null </dev/null | head -n 1 | cut -f1\n";
  s += "echo \"$T:END\"\nexit 0\n";
  return s;
}

namespace {
// The value lines that followed the answer line "TOKEN:INDEX:KIND".
std::vector<std::string> section_values(std::string_view output, std::string_view token,
                                        size_t count) {
  std::vector<std::string> values(count);
  std::string prefix = std::string(token) + ":";
  long current = -1;
  bool ended = false;
  size_t start = 0;
  while (start < output.size()) {
    size_t nl = output.find('\n', start);
    if (nl == std::string_view::npos) nl = output.size();
    std::string_view line = output.substr(start, nl - start);
    start = nl + 1;
    if (line.substr(0, prefix.size()) == prefix) {
      std::string_view rest = line.substr(prefix.size());
      if (rest == "END") {
        ended = true;
        break;
      }
      current = (rest.size() >= 3 && rest[0] >= '0' && rest[0] < '0' + static_cast<int>(count) &&
                 rest[1] == ':')
                    ? rest[0] - '0'
                    : -1;
      continue;
    }
    if (current >= 0) values[current] += std::string(line) + "\n";
  }
  if (!ended) return std::vector<std::string>(count);
  return values;
}
}  // namespace

DirectoryInfo read_directory_info(std::string_view output, std::string_view token) {
  std::vector<std::string> v = section_values(output, token, 3);
  DirectoryInfo info;
  std::string files = trim(v[0]), dirs = trim(v[1]), total = trim(v[2]);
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

DirectoryInfo get_directory_info_improved(DeviceBridge& bridge, std::string_view path) {
  std::string token = new_frame_token();
  RunOptions options;
  options.input = build_directory_info_script(path, token);
  CommandResult r = bridge.run_adb_command(kScriptOnStdin, options);
  if (r.failed) return DirectoryInfo{};
  return read_directory_info(r.text, token);
}

}  // namespace adbdeck
