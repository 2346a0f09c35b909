/*
 * Turns a FileEntry into JSON in two ways and holds the text rules that fill in its derived
 * members. finish_entry ties the rules together: from the name, permissions, size and is_directory
 * already set, it derives the path, the link and file flags, the extension and the readable size.
 * So is_directory has to be settled before it is called. mark_directory changes only the
 * permissions and the type flags.
 */
#include "files/file_entry.h"

#include <algorithm>
#include <cstdio>

#include "service/json_text.h"

namespace adbdeck {

// A member added here must go in at the same place in append_json, since both have to give the
// same text; ordered_json keeps insertion order.
nlohmann::ordered_json to_json(const FileEntry& e) {
  return nlohmann::ordered_json{
      {"name", e.name},         {"path", e.path},       {"permissions", e.permissions},
      {"size", e.size},         {"size_hr", e.size_hr}, {"owner", e.owner},
      {"group", e.group},       {"date", e.date},       {"is_directory", e.is_directory},
      {"is_file", e.is_file},   {"is_link", e.is_link}, {"extension", e.extension},
      {"link_target", e.link_target},
  };
}

void append_json(std::string& out, const FileEntry& e) {
  auto text = [&out](const char* key, const std::string& value, bool first = false) {
    if (!first) out += ',';
    append_json_key(out, key);
    append_json_string(out, value);
  };
  // Flags put their comma first without a test, so a text member has to open the object.
  auto flag = [&out](const char* key, bool value) {
    out += ',';
    append_json_key(out, key);
    append_json_bool(out, value);
  };
  out += '{';
  text("name", e.name, true);
  text("path", e.path);
  text("permissions", e.permissions);
  text("size", e.size);
  text("size_hr", e.size_hr);
  text("owner", e.owner);
  text("group", e.group);
  text("date", e.date);
  flag("is_directory", e.is_directory);
  flag("is_file", e.is_file);
  flag("is_link", e.is_link);
  text("extension", e.extension);
  text("link_target", e.link_target);
  out += '}';
}

bool is_whole_number(std::string_view text) {
  // At most one sign is dropped: "-5" passes, while "-" leaves nothing and "--5" leaves "-5",
  // which is not all digits.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

std::string humanize_bytes(std::string_view bytes) {
  // Past this check there is at least one digit, so reading bytes[0] below stays in range.
  if (!is_whole_number(bytes)) return "0 B";
  // A long double holds every 64-bit count exactly and larger ones closely
  // enough for one decimal; dividing by 1024 is exact in binary.
  bool negative = bytes[0] == '-';
  if (bytes[0] == '-' || bytes[0] == '+') bytes.remove_prefix(1);
  long double value = 0;
  for (char c : bytes) value = value * 10 + (c - '0');
  if (negative) value = -value;
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  char buf[128];
  for (const char* unit : kUnits) {
    // A negative value is below 1024 at once and so stays in bytes: "-5000" gives "-5000.0 B".
    if (value < 1024) {
      std::snprintf(buf, sizeof buf, "%.1Lf %s", value, unit);
      return buf;
    }
    value /= 1024;
  }
  std::snprintf(buf, sizeof buf, "%.1Lf PB", value);
  return buf;
}

std::string humanize_bytes(long long bytes) { return humanize_bytes(std::to_string(bytes)); }

std::string extension_of(std::string_view name) {
  if (name.find('.') == std::string_view::npos) return "";
  auto slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  // Leading dots alone do not make an extension: ".a.b" has "a" before its last dot and gives
  // ".b".
  bool other_before = std::any_of(last.begin(), last.begin() + dot, [](char c) { return c != '.'; });
  if (!other_before) return "";
  std::string ext(last.substr(dot));
  // Changes ASCII letters only, so the bytes of UTF-8 characters stay intact whatever the locale.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::string join_device_path(std::string_view folder, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string path(folder);
  // An empty folder acts as the root: "" and "a" give "/a".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

void finish_entry(FileEntry& e, std::string_view folder) {
  e.path = join_device_path(folder, e.name);
  e.is_link = !e.permissions.empty() && e.permissions[0] == 'l';
  e.is_file = !e.is_directory && !e.is_link;
  e.extension = extension_of(e.name);
  // A device node's size, such as "1, 3", is shown as listed; humanize_bytes would turn it into "0
  // B".
  e.size_hr = is_whole_number(e.size) ? humanize_bytes(e.size) : e.size;
}

void mark_directory(FileEntry& e) {
  // Replacing the "l" of a link also keeps a later finish_entry from setting is_link again.
  e.permissions = e.permissions.size() <= 1 ? "d---------" : "d" + e.permissions.substr(1);
  e.is_directory = true;
  e.is_link = false;
  e.is_file = false;
}

namespace {
std::string lowered(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

void sort_entries(std::vector<FileEntry>& entries) {
  // UTF-8 byte order is code-point order, so a plain byte compare suffices.
  std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
    // Names are compared only between two entries of the same kind.
    if (a.is_directory != b.is_directory) return a.is_directory;
    return lowered(a.name) < lowered(b.name);
  });
}

}  // namespace adbdeck
