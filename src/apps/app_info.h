// A package's label, install location and version name, each read from one
// filtered package dump.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device_bridge/bridge.h"
#include "service/json_answer.h"

namespace adbdeck {

// The markers the three lookups filter the dump for, in lookup order.
inline constexpr std::string_view kLabelMarker = "application: label=";
inline constexpr std::string_view kLocationMarker = "installLocation=";
inline constexpr std::string_view kVersionMarker = "versionName=";

// The label from the label lookup's text. Empty text (nothing matched) gives
// the package name. Otherwise only the first line counts: the text after its
// first "label=", cut before the first blank or a further "label=", with
// apostrophes removed. nullopt when that line holds no "label=".
std::optional<std::string> label_from_lookup(std::string_view text, std::string_view package);

// The location or version from its lookup's text. Empty text gives
// "Unknown". Otherwise only the first line counts (an updated system app
// lists a second version under "Hidden system packages:"): the text after
// its first "=" up to the next "=" or the line's end, trimmed. nullopt when
// that line holds no "=".
std::optional<std::string> value_from_lookup(std::string_view text);

struct AppInfo {
  std::string package;
  std::string label;
  std::string location;
  std::string version;
};

// Device shell line of one lookup: the dump of `package` through grep for
// `marker`, both quoted as one word each.
std::string app_info_lookup_command(std::string_view package, std::string_view marker);

// The three lookups in order. 200 {"package", "label", "location",
// "version"}; 400 {"error": "Package name is required"} for an empty name,
// {"error": "Invalid package name"} for a malformed one (nothing runs); 500
// {"error"} when a lookup failed or lacks its marker (later lookups do not
// run). A lookup whose grep matched nothing is an empty result.
JsonAnswer get_app_info(DeviceBridge& bridge, std::string_view package_name);

}  // namespace adbdeck
