// The app manager's device work: package lists and the data of its page
// (removal and the way back are in removal.h). Device presence is the
// handler's test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/removal.h"
#include "device_bridge/bridge.h"

namespace adbdeck {

inline constexpr const char* kSystemListingCommand = "shell pm list packages -s";
inline constexpr const char* kUserListingCommand = "shell pm list packages -3";
// For the page: the device's cut keeps the bare names.
inline constexpr const char* kSystemNamesCommand = "shell pm list packages -s | cut -d\":\" -f2";
inline constexpr const char* kUserNamesCommand = "shell pm list packages -3 | cut -d\":\" -f2";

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

}  // namespace adbdeck
