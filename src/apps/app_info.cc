/*
 * Answers a request for one package's label, install location and version by running three device
 * commands in turn. Each command filters the package dump down to the lines holding a marker, and
 * a small parser takes the value from the first of those lines. Empty output becomes a default,
 * while a failed command or a line without the expected form ends the request with a 500, so no
 * partial answer is returned.
 */
#include "apps/app_info.h"

#include <algorithm>

#include "apps/package_list.h"
#include "base/text.h"
#include "device_bridge/command_line.h"

namespace adbdeck {
namespace {

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::optional<std::string> label_from_lookup(std::string_view text, std::string_view package) {
  if (text.empty()) return std::string(package);
  constexpr std::string_view kLabel = "label=";
  std::string_view line = first_line(text);
  size_t at = line.find(kLabel);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kLabel.size());
  // find gives npos, the largest size_t, when there is no match, so min picks whichever delimiter
  // exists and substr keeps the whole rest if neither does. "label='Notes' icon=0x1" yields
  // 'Notes', whose quotes are then erased.
  rest = rest.substr(0, std::min(rest.find(' '), rest.find(kLabel)));
  std::string label(rest);
  std::erase(label, '\'');
  return label;
}

std::optional<std::string> value_from_lookup(std::string_view text) {
  if (text.empty()) return std::string("Unknown");
  std::string_view line = first_line(text);
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(eq + 1);
  return trim(rest.substr(0, rest.find('=')));
}

std::string app_info_lookup_command(std::string_view package, std::string_view marker) {
  // The pipe stays outside the quoted arguments so that the shell still reads it as an operator.
  return "dumpsys package " + quote_for_device_shell(package) + " | grep " +
         quote_for_device_shell(marker);
}

JsonAnswer get_app_info(DeviceBridge& bridge, std::string_view package_name) {
  if (package_name.empty()) return {400, {{"error", "Package name is required"}}};
  if (!is_valid_package_name(package_name)) return {400, {{"error", "Invalid package name"}}};

  RunOptions filtered;
  // grep exits with 1 when no line matches; the parsers expect that case as empty text, not as a
  // failure.
  filtered.empty_on_no_match = true;
  std::string error;
  // Runs one lookup; on failure leaves the reason in `error`.
  auto lookup = [&](std::string_view marker, std::string_view what,
                    auto&& parse) -> std::optional<std::string> {
    CommandResult r = bridge.run_adb_command(
        device_shell_command(app_info_lookup_command(package_name, marker)), filtered);
    std::optional<std::string> value;
    if (!r.failed) value = parse(r.text);
    // Reached by a failed command or a rejected line; only the former has output worth adding as
    // the reason.
    if (!value) {
      error = "Could not read the " + std::string(what) + " of the package";
      if (r.failed) error += ": " + trim(r.text);
    }
    return value;
  };

  auto label = lookup(kLabelMarker, "label",
                      [&](std::string_view t) { return label_from_lookup(t, package_name); });
  if (!label) return {500, {{"error", error}}};
  auto location = lookup(kLocationMarker, "install location", value_from_lookup);
  if (!location) return {500, {{"error", error}}};
  auto version = lookup(kVersionMarker, "version", value_from_lookup);
  if (!version) return {500, {{"error", error}}};
  return {200,
          {{"package", package_name}, {"label", *label}, {"location", *location}, {"version", *version}}};
}

}  // namespace adbdeck
