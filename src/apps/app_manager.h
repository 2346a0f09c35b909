// The app manager's device work: package lists, removal (and the way back),
// and the data of its page. Device presence is the handler's test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/json_answer.h"
#include "device_bridge/bridge.h"

namespace adbdeck {

inline constexpr const char* kSystemListingCommand = "shell pm list packages -s";
inline constexpr const char* kUserListingCommand = "shell pm list packages -3";
// For the page: the device's cut keeps the bare names.
inline constexpr const char* kSystemNamesCommand = "shell pm list packages -s | cut -d\":\" -f2";
inline constexpr const char* kUserNamesCommand = "shell pm list packages -3 | cut -d\":\" -f2";
// Every package known for the user, removed-for-user ones included, and the
// installed ones alone.
inline constexpr const char* kAllKnownListingCommand = "shell pm list packages -u";
inline constexpr const char* kInstalledListingCommand = "shell pm list packages";

struct AppLists {
  std::vector<std::string> system_apps;
  std::vector<std::string> user_apps;
};

// The two `pm list packages` listings parsed; a failed listing gives an
// empty list.
AppLists list_apps(DeviceBridge& bridge);
// {"system_apps": [...], "user_apps": [...]}
nlohmann::json to_json(const AppLists& lists);

// The values of app_manager.html.
struct AppManagerPage {
  std::vector<std::string> system_apps;  // trimmed non-blank lines
  std::vector<std::string> user_apps;
  std::string output_packages;  // system text, "\n", user text, as returned
};
AppManagerPage app_manager_page(DeviceBridge& bridge);

// `pm uninstall NAME`; when that does not answer "Success", `pm uninstall -k
// --user 0 NAME` (how a system app is removed, for the current user only).
// 200 {"success": true, "result"} / 400 {"success": false, "error"} with the
// last runner text trimmed; 400 {"error"} for an empty or malformed name.
JsonAnswer remove_app(DeviceBridge& bridge, std::string_view package_name);

struct RemovedForUser {
  bool ok = true;
  std::string error;               // the failed listing's runner text
  std::vector<std::string> names;  // in `pm list packages -u` order
};
// The packages the device still knows but the user no longer has: those of
// `pm list packages -u` that `pm list packages` lacks.
RemovedForUser removed_for_user(DeviceBridge& bridge);
// 200 {"removed_apps": [...]} / 400 {"error": runner text}.
JsonAnswer removed_apps_answer(DeviceBridge& bridge);

// `cmd package install-existing NAME`: gives a package removed for the user
// back. Answers as remove_app does; success is the package manager's
// "installed for user" report.
JsonAnswer restore_app(DeviceBridge& bridge, std::string_view package_name);

}  // namespace adbdeck
