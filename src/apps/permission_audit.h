// The permission audit's device work: the device's permission listing, one
// package's permissions, and the sensitive permissions of every user package.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_bridge/bridge.h"
#include "service/json_answer.h"

namespace adbdeck {

inline constexpr const char* kPermissionListingCommand = "shell pm list permissions";

// The lines of `pm list permissions`, trimmed, blank ones left out, in
// listing order: the `permissions` value of permissions.html.
std::vector<std::string> permission_listing(DeviceBridge& bridge);

// Device shell line of one package's unfiltered dump.
std::string package_dump_command(std::string_view package);

// 200 {"package", "permissions": [{"permission", "sensitive"}...]}; 400
// {"error"} for an empty or malformed name, and with the whole runner text
// when the dump failed (the bridge's flag: dump text itself may well say
// "Exception:").
JsonAnswer app_permissions(DeviceBridge& bridge, std::string_view package_name);

struct PackageFinding {
  std::string package;
  std::vector<std::string> dangerous_permissions;  // dump order, repeats kept
};
nlohmann::json to_json(const PackageFinding& finding);
// {"results": [...]}
nlohmann::json findings_json(const std::vector<PackageFinding>& findings);

struct PermissionScanOptions {
  // Packages whose dumps share one adb run. A real phone dumps a package in
  // well under a second, so a batch stays far inside its time limit.
  size_t batch_size = 40;
  std::chrono::seconds batch_time_limit{60};
  // The per-run frame token; tests may fix it (empty: a fresh random one).
  std::function<std::string()> make_boundary;
};

// The user packages of `pm list packages -3` that are well-formed names, in
// listing order.
std::vector<std::string> user_packages(DeviceBridge& bridge);

// The findings for every user package, in listing order; packages without a
// sensitive word are left out, and so is a package whose dump failed. The
// dumps run in batches: one `adb shell` per batch, fed a script on standard
// input. A package whose frame is missing from its batch's output (the batch
// failed or was cut short) is dumped on its own, so the findings are those of
// one_by_one below; after a batch that brought back no frame at all, the
// remaining packages go one by one.
std::vector<PackageFinding> dangerous_permissions(DeviceBridge& bridge,
                                                  const PermissionScanOptions& options = {});
// The same findings, one `adb shell dumpsys package NAME` per package.
std::vector<PackageFinding> dangerous_permissions_one_by_one(DeviceBridge& bridge);

// One package's section of a batch's device script: its dump, exit status
// as the section's status.
std::string dump_section(const std::string& package);

}  // namespace adbdeck
