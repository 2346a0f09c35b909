// A folder's summary and the device's storage volumes.
#pragma once

#include <stop_token>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"
#include "device_bridge/device_script.h"

namespace adbdeck {

struct DirectoryInfo {
  std::string file_count = "0";  // regular files anywhere below
  std::string dir_count = "0";   // folders anywhere below, itself not counted
  std::string total_size = "Unknown";  // du's readable figure, e.g. "1.2G"
};

struct StorageVolume {
  std::string filesystem;
  std::string size;
  std::string used;
  std::string available;
  std::string use_percent;  // with its "%"
  std::string mounted;      // first word of the mount point
};

nlohmann::ordered_json to_json(const DirectoryInfo& info);
// The same object written as JSON text at the end of `out`.
void append_json(std::string& out, const DirectoryInfo& info);
nlohmann::ordered_json to_json(const StorageVolume& volume);

inline constexpr const char* kStorageCommand = "shell df -h";

// Rows of `df -h` that mention /storage/emulated, /data, /sdcard or /mnt
// and have six columns; no such row gives the one "internal" default.
std::vector<StorageVolume> parse_storage_info(std::string_view df_output);

// `df -h` through the bridge: empty when it failed or printed nothing.
std::vector<StorageVolume> get_storage_info(DeviceBridge& bridge);

// A volume the file manager offers: a name a person reads and a folder
// that opens, with the usage row it came from.
struct OfferedVolume {
  std::string label;  // "Internal storage", "SD card 641D-15F4", or the mount point
  std::string path;   // the folder the listing opens
  StorageVolume usage;
};
nlohmann::ordered_json to_json(const OfferedVolume& volume);

// Where a usage row leads: every view of the shared storage (/data, its
// FUSE and /storage/emulated mounts) is "Internal storage" at /sdcard; a
// removable volume is reached under /storage/ID; memory file systems
// (tmpfs) are no storage and lead nowhere; any other row leads to its own
// mount point.
std::optional<OfferedVolume> volume_candidate(const StorageVolume& row);

// The candidates of `rows`, one per folder (the first row wins), kept only
// when the shell can list the folder (one adb run for all). When none
// opens, the internal storage alone.
std::vector<OfferedVolume> offered_volumes(DeviceBridge& bridge, const std::vector<StorageVolume>& rows);

// The summary as sections of one device script. Where find can hand paths
// to stat, section 3 walks the folder once and folds what stat prints (see
// read_walk); elsewhere sections 0 to 2 run the three older commands (file
// count, folder count, `du -sh`). A section that did not arrive counts as
// failed.
std::vector<std::string> directory_info_sections(std::string_view path);
DirectoryInfo read_directory_info(const ScriptSections& sections);

// The one walk's folded lines, "COUNT MODE BLOCKS" or, for names that may
// share their blocks, "COUNT MODE BLOCKS LINKS DEVICE:INODE" (MODE in hex
// as stat's %f, BLOCKS of 512 bytes), summed as find -type f / -type d
// count and as du sums: every entry's blocks, the folder itself included,
// names sharing an inode once.
struct WalkTotals {
  long long files = 0;  // regular files, every name counted
  long long dirs = 0;   // folders, the walked one included
  unsigned long long blocks = 0;
  bool walked = false;  // at least one entry was reported
};
WalkTotals read_walk(std::string_view folded);

// A byte count as toybox's `du -h` writes it: at most three digits, one
// decimal below ten, units K M G T P E (powers of 1024): 0, 999, 0.9K,
// 1.4K, 10K, 999K, 1.0M, 93G.
std::string du_human_readable(unsigned long long bytes);
// A stop request ends the walk at once (the summary is then the failed one).
DirectoryInfo get_directory_info_improved(DeviceBridge& bridge, std::string_view path,
                                          std::stop_token stop = {});

}  // namespace adbdeck
