// A folder's summary and the device's storage volumes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"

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
nlohmann::ordered_json to_json(const StorageVolume& volume);

inline constexpr const char* kStorageCommand = "shell df -h";

// Rows of `df -h` that mention /storage/emulated, /data, /sdcard or /mnt
// and have six columns; no such row gives the one "internal" default.
std::vector<StorageVolume> parse_storage_info(std::string_view df_output);

// `df -h` through the bridge: empty when it failed or printed nothing.
std::vector<StorageVolume> get_storage_info(DeviceBridge& bridge);

// The three summary commands (file count, folder count, du) in one adb run.
std::string build_directory_info_script(std::string_view path, std::string_view token);
DirectoryInfo read_directory_info(std::string_view output, std::string_view token);
DirectoryInfo get_directory_info_improved(DeviceBridge& bridge, std::string_view path);

}  // namespace adbdeck
