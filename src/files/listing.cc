#include "files/listing.h"

#include "device_bridge/command_line.h"
#include "device_bridge/text.h"
#include "files/entry_probe.h"
#include "files/paths.h"
#include "files/storage.h"

namespace adbdeck {

ParsedListing run_listing_chain(DeviceBridge& bridge, std::string_view path) {
  std::string word = device_path_word(path);
  struct Step {
    const char* command;
    NameForm form;
  };
  for (Step step : {Step{"ls -lab ", NameForm::kEscaped}, Step{"ls -la ", NameForm::kAsPrinted},
                    Step{"ls -l ", NameForm::kAsPrinted}}) {
    CommandResult r = bridge.run_adb_command(device_shell_command(step.command + word));
    if (!r.failed && !trim(r.text).empty())
      return parse_file_listing_improved(r.text, path, step.form);
  }
  CommandResult r = bridge.run_adb_command(device_shell_command("ls " + word));
  if (r.failed) return ParsedListing{{}, {}, true};
  return parse_simple_listing(r.text, path);
}

JsonAnswer list_folder(DeviceBridge& bridge, const std::string& path, bool exact_sizes) {
  ParsedListing listing = run_listing_chain(bridge, path);
  resolve_entries(bridge, listing, exact_sizes);
  sort_entries(listing.entries);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& e : listing.entries) files.push_back(to_json(e));
  DirectoryInfo info = get_directory_info_improved(bridge, path);
  JsonAnswer answer;
  answer.body = {{"success", true},
                 {"path", path},
                 {"files", std::move(files)},
                 {"directory_info", to_json(info)},
                 {"parent", get_parent_path(path)}};
  return answer;
}

JsonAnswer list_files(DeviceBridge& bridge, std::string_view requested) {
  try {
    if (!bridge.is_device_connected()) return failed_answer(400, "Device not connected");
    std::string path = normalize_listing_path(requested);
    std::vector<LogNote> log{{"INFO", "Listing files in path: " + path}};
    // The fallback candidates are probed with the path itself, in the same
    // adb run: probing has no effect, and a second run would cost more.
    std::vector<std::string> probes{path};
    if (path != "/sdcard") {
      for (const char* c : kFallbackPaths) probes.emplace_back(c);
      probes.push_back(path);
    }
    std::vector<bool> exists = probe_paths_exist(bridge, probes);
    if (exists[0] || path == "/sdcard") {
      if (!exists[0]) log.push_back({"WARNING", "Directory does not exist: " + path});
      JsonAnswer answer = list_folder(bridge, path, true);
      answer.log.insert(answer.log.begin(), log.begin(), log.end());
      return answer;
    }
    log.push_back({"WARNING", "Directory does not exist: " + path});
    for (size_t i = 1; i < probes.size(); ++i) {
      if (!exists[i]) continue;
      log.push_back({"INFO", "Using fallback path: " + probes[i]});
      JsonAnswer answer = list_folder(bridge, probes[i], false);
      answer.log.insert(answer.log.begin(), log.begin(), log.end());
      return answer;
    }
    JsonAnswer answer{404,
                      {{"error", "Could not access storage directory"},
                       {"success", false},
                       {"path", path},
                       {"files", nlohmann::ordered_json::array()}},
                      log};
    return answer;
  } catch (const DeviceBusy&) {
    throw;  // the HTTP layer answers saturation itself
  } catch (const std::exception& e) {
    JsonAnswer answer = failed_answer(500, e.what());
    answer.log.push_back({"ERROR", std::string("Error in list_files: ") + e.what()});
    return answer;
  }
}

}  // namespace adbdeck
