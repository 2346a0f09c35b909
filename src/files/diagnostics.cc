/*
 * Builds the diagnostics answers as JSON by running adb commands one after another through the
 * bridge. Both reports first ask whether a device is connected and stop early if not. The file
 * system report then probes each path and lists only those found present, while the bridge report
 * gathers the version, a folder listing and the volumes. An exception becomes an error object,
 * except DeviceBusy, which goes on to the caller.
 */
#include "files/diagnostics.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "files/storage.h"

namespace adbdeck {

std::string presence_command(std::string_view path) {
  return "shell ls -d \"" + std::string(path) + "\" 2>/dev/null || echo \"NOT_FOUND\"";
}

std::string probe_listing_command(std::string_view path) {
  return "shell ls -la \"" + std::string(path) + "\" | head -20";
}

bool presence_says_exists(std::string_view text) {
  return text.find("NOT_FOUND") == std::string_view::npos &&
         text.find("No such file") == std::string_view::npos;
}

std::string first_characters(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size()) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The loop
    // stops at the start of character n + 1, which keeps all bytes of character n: three two-byte
    // characters with n = 2 end at i = 4.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

// A null listing means the path was found absent; the probe's own output then serves as the error.
nlohmann::ordered_json path_report(const CommandResult& presence, const CommandResult* listing) {
  if (listing) return {{"exists", true}, {"listing", first_characters(listing->text, 500)}};
  return {{"exists", false}, {"error", presence.text}};
}

nlohmann::ordered_json check_device_status(DeviceBridge& bridge) {
  RunOptions options;
  // adb answers the listing from its server at once; the bound only keeps
  // a hung server from holding the request.
  options.time_limit = std::chrono::seconds(30);
  CommandResult r = bridge.run_adb_command({"devices"}, options);
  if (!r.failed) return {{"output", r.text}, {"error", ""}, {"returncode", r.exit_status.value_or(0)}};
  if (!r.exit_status) return r.text;  // it did not run to its end: the reason
  constexpr std::string_view kPrefix = "Error: ";
  // Only a prefix at the very start is dropped: "Error: cannot connect to daemon" is reported as
  // "cannot connect to daemon".
  std::string err = r.text.rfind(kPrefix, 0) == 0 ? r.text.substr(kPrefix.size()) : r.text;
  return {{"output", ""}, {"error", err}, {"returncode", *r.exit_status}};
}

nlohmann::ordered_json debug_files(DeviceBridge& bridge,
                                   const std::function<nlohmann::ordered_json()>& device_status) {
  try {
    if (!bridge.is_device_connected())
      return {{"error", "No device connected"}, {"device_status", device_status()}};
    bool connected = bridge.is_device_connected();
    std::string version = bridge.run_adb_command(fixed_command("version")).text;
    std::string sdcard = bridge.run_adb_command(fixed_command("shell ls /sdcard")).text;
    nlohmann::ordered_json volumes = nlohmann::ordered_json::array();
    for (const auto& v : get_storage_info(bridge)) volumes.push_back(to_json(v));
    return {{"device_connected", connected},
            {"adb_version", version},
            {"sdcard_exists", sdcard},
            {"storage_info", std::move(volumes)},
            {"error", nullptr}};
  } catch (const DeviceBusy&) {
    // This handler stands before the general one, so a busy device reaches the caller as an
    // exception and not as a diagnostics body.
    throw;
  } catch (const std::exception& e) {
    return diagnostics_failure(e);
  }
}

nlohmann::ordered_json debug_file_system(DeviceBridge& bridge) {
  try {
    if (!bridge.is_device_connected()) return {{"error", "No device connected"}};
    nlohmann::ordered_json paths = nlohmann::ordered_json::object();
    for (const char* p : kDiagnosticPaths) {
      CommandResult presence = bridge.run_adb_command(fixed_command(presence_command(p)));
      // Judged by text alone, so a probe that failed without either marker still leads to a
      // listing.
      if (presence_says_exists(presence.text)) {
        CommandResult listing = bridge.run_adb_command(fixed_command(probe_listing_command(p)));
        paths[p] = path_report(presence, &listing);
      } else {
        paths[p] = path_report(presence, nullptr);
      }
    }
    std::string df = bridge.run_adb_command(fixed_command("shell df -h")).text;
    std::string mount = bridge.run_adb_command(fixed_command("shell mount")).text;
    return {{"paths", std::move(paths)},
            {"storage_info", df},
            {"mount_info", mount},
            {"device_connected", bridge.is_device_connected()}};
  } catch (const DeviceBusy&) {
    throw;
  } catch (const std::exception& e) {
    return diagnostics_failure(e);
  }
}

nlohmann::ordered_json diagnostics_failure(const std::exception& e) {
  // C++ keeps no call stack with a failure; its kind and text are the trace.
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. typeid on the
  // reference gives the thrown object's own type, not std::exception; if demangling fails, the raw
  // name is used.
  std::unique_ptr<char, void (*)(void*)> kind(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  std::string type = status == 0 && kind ? kind.get() : typeid(e).name();
  return {{"error", e.what()}, {"traceback", type + ": " + e.what()}};
}

}  // namespace adbdeck
