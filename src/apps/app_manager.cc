#include "apps/app_manager.h"

#include <optional>
#include <set>

#include "apps/package_list.h"
#include "device_bridge/command_line.h"
#include "device_bridge/text.h"

namespace adbdeck {
namespace {

std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(text)) {
    std::string t = trim(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::optional<JsonAnswer> refuse_name(std::string_view package_name) {
  if (package_name.empty()) return JsonAnswer{400, {{"error", "Package name is required"}}};
  if (!is_valid_package_name(package_name)) return JsonAnswer{400, {{"error", "Invalid package name"}}};
  return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

JsonAnswer outcome(const CommandResult& last, bool succeeded) {
  if (succeeded) return {200, {{"success", true}, {"result", trim(last.text)}}};
  return {400, {{"success", false}, {"error", trim(last.text)}}};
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
  page.output_packages = system + "\n" + user;
  return page;
}

JsonAnswer remove_app(DeviceBridge& bridge, std::string_view package_name) {
  if (auto refusal = refuse_name(package_name)) return *refusal;
  std::string quoted = quote_for_device_shell(package_name);
  auto removed = [](const CommandResult& r) { return !r.failed && contains(r.text, "Success"); };
  CommandResult r = bridge.run_adb_command(device_shell_command("pm uninstall " + quoted));
  if (!removed(r)) r = bridge.run_adb_command(device_shell_command("pm uninstall -k --user 0 " + quoted));
  return outcome(r, removed(r));
}

RemovedForUser removed_for_user(DeviceBridge& bridge) {
  CommandResult known = bridge.run_adb_command(fixed_command(kAllKnownListingCommand));
  if (known.failed) return {false, known.text, {}};
  CommandResult installed = bridge.run_adb_command(fixed_command(kInstalledListingCommand));
  // Without the installed list every known package would look removed.
  if (installed.failed) return {false, installed.text, {}};
  std::vector<std::string> names = parse_package_listing(installed.text);
  std::set<std::string> present(names.begin(), names.end());
  RemovedForUser out;
  std::set<std::string> seen;
  for (std::string& name : parse_package_listing(known.text)) {
    if (!present.contains(name) && seen.insert(name).second) out.names.push_back(std::move(name));
  }
  return out;
}

JsonAnswer removed_apps_answer(DeviceBridge& bridge) {
  RemovedForUser r = removed_for_user(bridge);
  if (!r.ok) return {400, {{"error", r.error}}};
  return {200, {{"removed_apps", r.names}}};
}

JsonAnswer restore_app(DeviceBridge& bridge, std::string_view package_name) {
  if (auto refusal = refuse_name(package_name)) return *refusal;
  CommandResult r = bridge.run_adb_command(
      device_shell_command("cmd package install-existing " + quote_for_device_shell(package_name)));
  return outcome(r, !r.failed && contains(r.text, "installed for user"));
}

}  // namespace adbdeck
