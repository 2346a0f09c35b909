#include "files/operations.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "files/file_entry.h"
#include "files/file_name.h"
#include "files/listing_parser.h"
#include "files/paths.h"

namespace adbdeck {
namespace {

bool missing(const nlohmann::json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v == 0;
  // json's empty() is false for every string, so a string is asked itself.
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// The text members `names` of `body`, or nothing when one is missing or is
// not text.
std::optional<std::vector<std::string>> text_members(const nlohmann::json& body,
                                                      std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* n : names) {
    auto it = body.find(n);
    if (it == body.end() || missing(*it) || !it->is_string()) return std::nullopt;
    out.push_back(it->get<std::string>());
  }
  return out;
}

JsonAnswer run_change(DeviceBridge& bridge, const std::string& line, std::string message) {
  CommandResult r = bridge.run_adb_command(device_shell_command(line));
  if (r.failed) return failed_answer(400, r.text);
  return {200, {{"success", true}, {"message", std::move(message)}}, {}};
}

template <typename Fn>
JsonAnswer guarded(const nlohmann::json& body, Fn fn) {
  try {
    if (!body.is_object()) return error_answer(500, "The request body must be a JSON object");
    return fn();
  } catch (const DeviceBusy&) {
    throw;
  } catch (const std::exception& e) {
    return error_answer(500, e.what());
  }
}

}  // namespace

JsonAnswer delete_file(DeviceBridge& bridge, const nlohmann::json& body) {
  return guarded(body, [&] {
    auto m = text_members(body, {"path"});
    if (!m) return error_answer(400, "Path is required");
    std::string w = device_path_word((*m)[0]);
    // The type test and the removal in one run: a folder (or a link to one)
    // goes recursively, anything else by a plain rm.
    return run_change(bridge, "if [ -d " + w + " ]; then rm -rf " + w + "; else rm " + w + "; fi",
                      "Deleted: " + (*m)[0]);
  });
}

JsonAnswer copy_file(DeviceBridge& bridge, const nlohmann::json& body) {
  return guarded(body, [&] {
    auto m = text_members(body, {"source", "destination"});
    if (!m) return error_answer(400, "Source and destination are required");
    std::string s = device_path_word((*m)[0]), d = device_path_word((*m)[1]);
    return run_change(bridge,
                      "if [ -d " + s + " ]; then cp -r " + s + " " + d + "; else cp " + s + " " + d + "; fi",
                      "Copied to: " + (*m)[1]);
  });
}

JsonAnswer move_file(DeviceBridge& bridge, const nlohmann::json& body) {
  return guarded(body, [&] {
    auto m = text_members(body, {"source", "destination"});
    if (!m) return error_answer(400, "Source and destination are required");
    return run_change(bridge, "mv " + device_path_word((*m)[0]) + " " + device_path_word((*m)[1]),
                      "Moved to: " + (*m)[1]);
  });
}

JsonAnswer create_folder(DeviceBridge& bridge, const nlohmann::json& body) {
  return guarded(body, [&] {
    auto m = text_members(body, {"path", "name"});
    if (!m) return error_answer(400, "Path and folder name are required");
    std::string name = sanitize_file_name((*m)[1]);
    return run_change(bridge, "mkdir " + device_path_word(join_device_path((*m)[0], name)),
                      "Folder created: " + name);
  });
}

std::string containing_folder(std::string_view old_path) {
  auto slash = old_path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view folder = old_path.substr(0, slash);
  if (folder.empty()) return "/";  // "/top" lives in the root
  auto last = folder.find_last_not_of('/');
  if (last == std::string_view::npos) return std::string(folder);
  return std::string(folder.substr(0, last + 1));
}

JsonAnswer rename_file(DeviceBridge& bridge, const nlohmann::json& body) {
  return guarded(body, [&] {
    auto m = text_members(body, {"old_path", "new_name"});
    if (!m) return error_answer(400, "Old path and new name are required");
    std::string name = sanitize_file_name((*m)[1]);
    std::string folder = containing_folder((*m)[0]);
    // A bare old name is renamed in the same (current) folder.
    std::string target = folder.empty() ? name : join_device_path(folder, name);
    return run_change(bridge, "mv " + device_path_word((*m)[0]) + " " + device_path_word(target),
                      "Renamed to: " + name);
  });
}

JsonAnswer search_files(DeviceBridge& bridge, std::string_view q, std::string_view path) {
  if (q.empty()) return error_answer(400, "Search query is required");
  // `ls -1db` prints each found path on one line with its blanks, line
  // breaks and other awkward bytes escaped, so one line is one file.
  std::string line = "find " + folder_word(path) + " -type f -name " +
                     quote_for_device_shell("*" + std::string(q) + "*") +
                     " -exec ls -1db {} + 2>/dev/null | head -n 100";
  CommandResult r = bridge.run_adb_command(device_shell_command(line));
  // find exits 1 after meeting an unreadable folder although it printed
  // every readable match; the pipeline's status is head's, so only a run
  // that could not happen at all fails here.
  if (r.failed) return failed_answer(400, r.text);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  size_t start = 0;
  while (start < r.text.size()) {
    size_t nl = r.text.find('\n', start);
    if (nl == std::string::npos) nl = r.text.size();
    std::string found = trim(std::string_view(r.text).substr(start, nl - start));
    start = nl + 1;
    if (!found.empty()) files.push_back(decode_ls_escapes(found));
  }
  size_t count = files.size();
  return {200, {{"success", true}, {"query", std::string(q)}, {"files", std::move(files)}, {"count", count}}, {}};
}

namespace {

// A whole number as text ("+5", "-3", "0042"); nothing when it is not one;
// values beyond 64 bits saturate.
std::optional<long long> whole_number(std::string_view text) {
  if (!is_whole_number(text)) return std::nullopt;
  bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range || v > static_cast<unsigned long long>(LLONG_MAX))
    return negative ? LLONG_MIN : LLONG_MAX;
  return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

// Byte counts compare as numbers without a width limit.
bool more_bytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() > b.size();
  return a > b;
}

}  // namespace

JsonAnswer find_big_files(DeviceBridge& bridge, std::string_view path, std::string_view min_size,
                          std::string_view limit) {
  auto min_mb = whole_number(min_size);
  if (!min_mb) return error_answer(500, "min_size is not a whole number: " + std::string(min_size));
  auto max_rows = whole_number(limit);
  if (!max_rows) return error_answer(500, "limit is not a whole number: " + std::string(limit));
  auto answer = [&](nlohmann::ordered_json files) {
    size_t count = files.size();
    return JsonAnswer{200,
                      {{"success", true}, {"min_size_mb", *min_mb}, {"files", std::move(files)}, {"count", count}},
                      {}};
  };
  constexpr long long kMiB = 1048576;
  if (*max_rows <= 0 || *min_mb > LLONG_MAX / kMiB) return answer(nlohmann::ordered_json::array());
  // "Larger than N MB" as find means it with the M unit (size rounded up
  // to whole MiB above N) is exactly "more than N*1048576 bytes". Sizes
  // are exact bytes from `ls -l`: toybox sort has no -h, and a numeric sort
  // of bytes needs none.
  std::string size_test =
      *min_mb < 0 ? "" : " -size +" + std::to_string(*min_mb * kMiB) + "c";
  std::string line = "find " + folder_word(path) + " -type f" + size_test +
                     " -exec ls -ldb {} + 2>/dev/null | sort -k5,5nr | head -n " +
                     std::to_string(*max_rows);
  CommandResult r = bridge.run_adb_command(device_shell_command(line));
  if (r.failed) return failed_answer(400, r.text);
  struct Row {
    std::string name, bytes, line;
  };
  std::vector<Row> rows;
  size_t start = 0;
  while (start < r.text.size()) {
    size_t nl = r.text.find('\n', start);
    if (nl == std::string::npos) nl = r.text.size();
    std::string_view full = std::string_view(r.text).substr(start, nl - start);
    start = nl + 1;
    ParsedListing p = parse_file_listing_improved(full, "/", NameForm::kEscaped);
    if (p.entries.size() != 1) continue;
    const FileEntry& e = p.entries[0];
    if (e.date.empty() || !is_whole_number(e.size) || e.size[0] == '-') continue;
    rows.push_back({e.name, e.size, std::string(full)});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return more_bytes(a.bytes, b.bytes); });
  if (rows.size() > static_cast<unsigned long long>(*max_rows)) rows.resize(*max_rows);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (auto& row : rows) {
    // A number for the page to sort and add up; a file's size always fits
    // 64 bits, so a text that does not was not a size.
    uint64_t bytes = 0;
    auto [end, ec] = std::from_chars(row.bytes.data(), row.bytes.data() + row.bytes.size(), bytes);
    if (ec != std::errc() || end != row.bytes.data() + row.bytes.size()) continue;
    files.push_back({{"name", row.name},
                     {"size", humanize_bytes(row.bytes)},
                     {"bytes", bytes},
                     {"full_line", row.line}});
  }
  return answer(std::move(files));
}

namespace {
bool is_md5(std::string_view w) {
  return w.size() == 32 && std::all_of(w.begin(), w.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}
}  // namespace

JsonAnswer file_properties(DeviceBridge& bridge, std::string_view path) {
  if (path.empty()) return error_answer(400, "Path is required");
  std::string w = device_path_word(path);
  CommandResult stat = bridge.run_adb_command(device_shell_command("stat " + w));
  CommandResult type = bridge.run_adb_command(device_shell_command("file " + w));
  // Only a regular file (or a link to one) is read: on a folder md5sum
  // prints the digest of nothing, and a device node such as /dev/zero
  // never ends.
  // The content goes in on standard input, so no md5sum marks the line
  // for an awkward name (GNU md5sum puts a backslash before the digest
  // when the name holds a backslash or a line break).
  CommandResult md5 = bridge.run_adb_command(
      device_shell_command("if [ -f " + w + " ]; then md5sum < " + w + "; fi"));
  std::string digest = "N/A";
  if (!md5.failed) {
    Words words = fixed_command(md5.text);
    if (!words.empty() && is_md5(words[0])) digest = words[0];
  }
  return {200,
          {{"success", true},
           {"properties",
            {{"path", std::string(path)}, {"stat", stat.text}, {"file_type", type.text}, {"md5", digest}}}},
          {}};
}

}  // namespace adbdeck
