// The file manager's changing and inspecting operations: delete, copy,
// move, create folder, rename, search, large files, properties. Each takes
// the route's inputs and answers with status and JSON body; the route only
// reads the request. Every value reaches the device shell as one word
// (device_path_word), and a command's failure is known from
// CommandResult.failed, never from "Error:" in what it printed.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"
#include "service/json_answer.h"

namespace adbdeck {

// The JSON-body routes. `body` is the parsed request body; one that is not
// an object answers 500. A member counts as missing when absent, null,
// false, zero or empty; a present member that is not text is refused with
// the same message (it names no path).
JsonAnswer delete_file(DeviceBridge& bridge, const nlohmann::json& body);     // path
JsonAnswer copy_file(DeviceBridge& bridge, const nlohmann::json& body);       // source, destination
JsonAnswer move_file(DeviceBridge& bridge, const nlohmann::json& body);       // source, destination
JsonAnswer create_folder(DeviceBridge& bridge, const nlohmann::json& body);   // path, name
JsonAnswer rename_file(DeviceBridge& bridge, const nlohmann::json& body);     // old_path, new_name

// The folder that holds `old_path` (text before its last "/", trailing
// slashes dropped unless only slashes remain; empty without a "/").
std::string containing_folder(std::string_view old_path);

// Query routes; the route passes the defaults ("" and "/sdcard"; "/sdcard",
// "100", "50") for absent fields.
JsonAnswer search_files(DeviceBridge& bridge, std::string_view q, std::string_view path);
JsonAnswer find_big_files(DeviceBridge& bridge, std::string_view path, std::string_view min_size,
                          std::string_view limit);
JsonAnswer file_properties(DeviceBridge& bridge, std::string_view path);

}  // namespace adbdeck
