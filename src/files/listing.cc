#include "files/listing.h"

#include <future>
#include <optional>
#include <stop_token>

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "files/entry_probe.h"
#include "files/paths.h"
#include "files/storage.h"
#include "service/json_text.h"

namespace adbdeck {

ParsedListing run_listing_chain(DeviceBridge& bridge, std::string_view path) {
  // /sdcard is a link on every Android, and `ls -l LINK` shows the link
  // alone: toybox follows it with -H (a file's path still lists the file);
  // the older ls of the fallbacks follow it through a trailing "/".
  std::string word = device_path_word(path), folder = folder_word(path);
  struct Step {
    std::string command;
    NameForm form;
  };
  //
  // ls exits 1 both when it could not list the folder and when it listed
  // it but could not describe one entry (one that vanished meanwhile, say);
  // adb then hands back no output at all. So the status is dropped and the
  // output decides: nothing printed means the next command is tried.
  constexpr const char* kOutputDecides = " 2>/dev/null || true";
  for (const Step& step : {Step{"ls -labH " + word, NameForm::kEscaped},
                           Step{"ls -la " + folder, NameForm::kAsPrinted},
                           Step{"ls -l " + folder, NameForm::kAsPrinted}}) {
    CommandResult r = bridge.run_adb_command(device_shell_command(step.command + kOutputDecides));
    if (!r.failed && !trim(r.text).empty())
      return parse_file_listing_improved(r.text, path, step.form);
  }
  CommandResult r = bridge.run_adb_command(device_shell_command("ls " + folder + kOutputDecides));
  ParsedListing bare;
  if (r.failed) {
    bare.bare = true;
    return bare;
  }
  bare = parse_simple_listing(r.text, path);
  // Nothing listed by any form: ask ls why, so that a folder the shell may
  // not read says so instead of looking empty. (An empty readable folder
  // never gets here: its long listing prints "total 0".)
  if (bare.entries.empty()) {
    CommandResult why = bridge.run_adb_command(
        device_shell_command("ls " + folder + " 2>&1 >/dev/null | head -n 1"));
    if (!why.failed) bare.unreadable = trim(why.text);
  }
  return bare;
}

std::string unreadable_reason(std::string_view complaint) {
  // "ls: /data/: Permission denied": the reason is the last part.
  size_t colon = complaint.rfind(": ");
  return std::string(colon == std::string_view::npos ? complaint : complaint.substr(colon + 2));
}

std::string listing_text(const std::string& path, const std::vector<FileEntry>& entries,
                         const DirectoryInfo& info, const std::string& parent) {
  // Room for every entry's texts and member names at once, so that the
  // text is written without growing (escapes aside).
  size_t room = 256 + 2 * path.size() + parent.size();
  for (const auto& e : entries)
    room += 220 + e.name.size() + e.path.size() + e.permissions.size() + e.size.size() +
            e.size_hr.size() + e.owner.size() + e.group.size() + e.date.size() + e.extension.size() +
            e.link_target.size();
  std::string out;
  out.reserve(room);
  out += "{\"success\":true,";
  append_json_key(out, "path");
  append_json_string(out, path);
  out += ",\"files\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    append_json(out, entries[i]);
  }
  out += "],";
  append_json_key(out, "directory_info");
  append_json(out, info);
  out += ',';
  append_json_key(out, "parent");
  append_json_string(out, parent);
  out += '}';
  return out;
}

namespace {

// The folder summary walks the whole subtree on the device and needs
// nothing from the listing, so it is asked beside it. Dropping it ends the
// walk at once: a request that fails, or that lists a fallback folder
// instead, never waits for a walk whose figures it will not use.
class BackgroundSummary {
 public:
  BackgroundSummary(DeviceBridge& bridge, const std::string& path)
      : future_(std::async(std::launch::async, [&bridge, path, stop = stop_.get_token()] {
          return get_directory_info_improved(bridge, path, stop);
        })) {}
  ~BackgroundSummary() {
    stop_.request_stop();
    if (future_.valid()) future_.wait();
  }
  BackgroundSummary(const BackgroundSummary&) = delete;
  BackgroundSummary& operator=(const BackgroundSummary&) = delete;
  DirectoryInfo get() { return future_.get(); }

 private:
  std::stop_source stop_;  // before future_: the task holds its token
  std::future<DirectoryInfo> future_;
};

// The listing answer from a listing and a summary that may have been asked
// for while other commands ran.
JsonAnswer listing_answer(DeviceBridge& bridge, const std::string& path, ParsedListing listing,
                          BackgroundSummary& summary, bool exact_sizes) {
  if (listing.entries.empty() && !listing.unreadable.empty()) {
    return {403,
            {{"success", false},
             {"error", unreadable_reason(listing.unreadable)},
             {"detail", listing.unreadable},
             {"path", path},
             {"files", nlohmann::ordered_json::array()},
             {"parent", get_parent_path(path)}},
            {{"WARNING", "Cannot read " + path + ": " + listing.unreadable}}};
  }
  resolve_entries(bridge, listing, exact_sizes);
  sort_entries(listing.entries);
  JsonAnswer answer;
  answer.text = listing_text(path, listing.entries, summary.get(), get_parent_path(path));
  return answer;
}

}  // namespace

JsonAnswer list_folder(DeviceBridge& bridge, const std::string& path, bool exact_sizes) {
  BackgroundSummary summary(bridge, path);
  ParsedListing listing = run_listing_chain(bridge, path);
  return listing_answer(bridge, path, std::move(listing), summary, exact_sizes);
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
    // The folder is nearly always there: its listing and summary start
    // beside the existence probe and are dropped in the rare case it is
    // missing. Every one of these commands only reads.
    auto listing = std::async(std::launch::async, [&bridge, path] { return run_listing_chain(bridge, path); });
    // Declared after the listing, so that on a failure it goes first and
    // its walk ends at once.
    std::optional<BackgroundSummary> summary;
    summary.emplace(bridge, path);
    std::vector<bool> exists = probe_paths_exist(bridge, probes);
    if (exists[0] || path == "/sdcard") {
      if (!exists[0]) log.push_back({"WARNING", "Directory does not exist: " + path});
      JsonAnswer answer = listing_answer(bridge, path, listing.get(), *summary, true);
      answer.log.insert(answer.log.begin(), log.begin(), log.end());
      return answer;
    }
    summary.reset();
    listing.wait();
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
