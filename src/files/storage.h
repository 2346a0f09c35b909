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

// The summary as sections of one device script: the file and folder
// counts (one find walk where find has -printf, else one walk each) and
// du's total. A section that did not arrive counts as failed.
std::vector<std::string> directory_info_sections(std::string_view path);
DirectoryInfo read_directory_info(const ScriptSections& sections);
// A stop request ends the walk at once (the summary is then the failed one).
DirectoryInfo get_directory_info_improved(DeviceBridge& bridge, std::string_view path,
                                          std::stop_token stop = {});

}  // namespace adbdeck
