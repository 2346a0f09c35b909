// One folder of the device as the file manager's JSON listing: existence
// check with fallback to the usual storage roots, the most detailed
// listing that works, type tests and exact sizes, folder summary, parent.
//
// adb runs per listing, whatever the folder's size: presence 1, existence
// probes 1, listings 1 to 4 (and one question why when none printed
// anything), entry questions 0 or 1, summary 1 (at most 9).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "device_bridge/bridge.h"
#include "files/listing_parser.h"
#include "files/storage.h"
#include "service/json_answer.h"

namespace adbdeck {

inline constexpr std::array<const char*, 4> kFallbackPaths{
    "/sdcard", "/storage/emulated/0", "/mnt/sdcard", "/storage/self/primary"};

// The listing chain: `ls -labH` (escaped names: one line per entry
// whatever a name holds; a link named as the folder is followed), `ls -la`,
// `ls -l`, then the bare `ls` (these three on "PATH/"). A listing is used
// unless its command failed (CommandResult.failed) or printed nothing; its
// text is never searched for "Error:", which a file name may hold.
// When every form printed nothing, `unreadable` holds ls's complaint.
ParsedListing run_listing_chain(DeviceBridge& bridge, std::string_view path);

// The reason in an ls complaint: "Permission denied" of
// "ls: /data/: Permission denied".
std::string unreadable_reason(std::string_view complaint);

// The /files/list answer for `requested` (the query value, default
// "/sdcard"): checks presence, normalises, falls back when missing. A
// folder that cannot be read answers 403 {"success": false, "error":
// reason, "detail": ls's complaint, "path", "files": [], "parent"}.
JsonAnswer list_files(DeviceBridge& bridge, std::string_view requested);

// A successful listing's answer as JSON text: {"success": true, "path",
// "files": [FileEntry...], "directory_info", "parent"}, written straight
// into one string (the same text as dumping the document).
std::string listing_text(const std::string& path, const std::vector<FileEntry>& entries,
                         const DirectoryInfo& info, const std::string& parent);

// Steps after the existence check: list `path` (normalised), with exact
// sizes or without (a fallback answer has none).
JsonAnswer list_folder(DeviceBridge& bridge, const std::string& path, bool exact_sizes);

// A fallback folder's answer: the listing as printed, no exact sizes.
inline JsonAnswer list_files_with_params(DeviceBridge& bridge, const std::string& path) {
  return list_folder(bridge, path, false);
}

}  // namespace adbdeck
