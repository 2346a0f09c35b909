/*
 * Lists the phone's packages in two forms, system apps and user apps apart. list_apps parses the
 * full listings for the JSON answer, while app_manager_page takes the names-only commands and
 * splits their output into lines. Each form runs two commands, the system one first.
 */
#include "apps/app_manager.h"

#include "apps/package_list.h"
#include "base/text.h"
#include "device_bridge/command_line.h"

namespace adbdeck {
namespace {

// Blank lines are dropped after trimming, so a lone carriage return yields no entry.
std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(text)) {
    std::string t = trim(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

AppLists list_apps(DeviceBridge& bridge) {
  AppLists lists;
  lists.system_apps = parse_package_listing(bridge.run_adb_command(fixed_command(kSystemListingCommand)).text);
  lists.user_apps = parse_package_listing(bridge.run_adb_command(fixed_command(kUserListingCommand)).text);
  return lists;
}

nlohmann::json to_json(const AppLists& lists) {
  return {{"system_apps", lists.system_apps}, {"user_apps", lists.user_apps}};
}

AppManagerPage app_manager_page(DeviceBridge& bridge) {
  std::string system = bridge.run_adb_command(fixed_command(kSystemNamesCommand)).text;
  std::string user = bridge.run_adb_command(fixed_command(kUserNamesCommand)).text;
  AppManagerPage page;
  page.system_apps = trimmed_lines(system);
  page.user_apps = trimmed_lines(user);
  // The page also keeps both outputs as they came, untrimmed.
  page.output_packages = system + "\n" + user;
  return page;
}

}  // namespace adbdeck
