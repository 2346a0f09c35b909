// The two diagnostics answers that help find out why the file manager
// shows nothing: /debug_files (does the bridge work at all) and
// /files/debug (which storage paths exist, raw df and mount tables). Both
// answer 200 in every case; a failure carries its text and a trace.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"

namespace adbdeck {

inline constexpr std::array<const char*, 5> kDiagnosticPaths{
    "/sdcard", "/storage/emulated/0", "/mnt/sdcard", "/storage/self/primary", "/data/media/0"};

// Fixed command lines (the paths are constants; the device's shell reads
// the double quotes).
std::string presence_command(std::string_view path);  // shell ls -d "P" 2>/dev/null || echo "NOT_FOUND"
std::string probe_listing_command(std::string_view path);  // shell ls -la "P" | head -20

// Present unless the presence result holds "NOT_FOUND" or "No such file"
// (a runner failure holding neither counts as present).
bool presence_says_exists(std::string_view presence_text);

// The first `n` characters (code points) of UTF-8 text, never cutting one
// in half.
std::string first_characters(std::string_view text, size_t n);

// One member of "paths".
nlohmann::ordered_json path_report(const CommandResult& presence, const CommandResult* listing);

// `adb devices` through the bridge (so a hung adb is bounded, counted and
// ended at shutdown like every other): {"output", "error", "returncode"},
// or the failure's text (adb missing, time limit, stopped) as a JSON
// string.
nlohmann::ordered_json check_device_status(DeviceBridge& bridge);

// Whole answers. `device_status` is what check_device_status gives.
nlohmann::ordered_json debug_files(DeviceBridge& bridge,
                                   const std::function<nlohmann::ordered_json()>& device_status);
nlohmann::ordered_json debug_file_system(DeviceBridge& bridge);

// A failure's answer: {"error": text, "traceback": trace text}.
nlohmann::ordered_json diagnostics_failure(const std::exception& e);

}  // namespace adbdeck
