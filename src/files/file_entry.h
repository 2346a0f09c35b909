// The record in which the file manager describes one directory entry to the
// browser, and the small text rules that fill it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace adbdeck {

struct FileEntry {
  std::string name;         // exact name (for a link: the text before " -> ")
  std::string path;         // folder joined with name by join_device_path
  std::string permissions;  // e.g. "-rw-rw----"; "unknown" when not listed
  std::string size;         // as listed, or the exact byte count
  std::string size_hr;      // humanize_bytes(size) for a whole number, else size
  std::string owner;
  std::string group;
  std::string date;         // date and time as listed, single blanks; may be empty
  bool is_directory = false;
  bool is_file = true;
  bool is_link = false;
  std::string extension;    // lower-cased, with its dot; may be empty
  std::string link_target;  // a link's target as listed; empty otherwise
};

// The thirteen members under their own names, in declaration order.
nlohmann::ordered_json to_json(const FileEntry& entry);
// The same object written as JSON text at the end of `out` (the text that
// to_json(entry).dump() gives), for listings too big to build as documents.
void append_json(std::string& out, const FileEntry& entry);

// Readable size: "1.5 KB". Text that is not an optionally signed whole
// number gives "0 B"; past TB everything is PB.
std::string humanize_bytes(std::string_view bytes);
std::string humanize_bytes(long long bytes);

// True for an optionally signed run of decimal digits, nothing else.
bool is_whole_number(std::string_view text);

// Lower-cased extension of the final component, with its dot: "photo.JPG"
// gives ".jpg"; ".nomedia", "README" and "..hidden" give "".
std::string extension_of(std::string_view name);

// Folder and name joined with one "/" (none added when the folder ends in
// one); a name that begins with "/" stands alone. Backslashes are ordinary
// name characters on the device and stay as they are.
std::string join_device_path(std::string_view folder, std::string_view name);

// Sets is_link/is_file/extension/path/size_hr from the other members, so the
// record's invariants hold after any change of type or size.
void finish_entry(FileEntry& entry, std::string_view folder);

// Marks an entry as a folder after the device said so: its permissions
// begin with "d" (a lone type letter becomes "d---------").
void mark_directory(FileEntry& entry);

// Folders first, then by lower-cased name; equal names keep their order.
void sort_entries(std::vector<FileEntry>& entries);

}  // namespace adbdeck
