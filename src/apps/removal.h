// Taking apps off the phone and giving them back: removal, the factory
// version of an updated system app, disabling, and restoring. Every change
// is confirmed against the package lists before it is reported as done, and
// every answer says whether the step can be undone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_bridge/bridge.h"
#include "service/json_answer.h"

namespace adbdeck {

// Every package known for the user, removed-for-user ones included; the
// installed ones; the disabled ones.
inline constexpr const char* kAllKnownListingCommand = "shell pm list packages -u";
inline constexpr const char* kInstalledListingCommand = "shell pm list packages";
inline constexpr const char* kDisabledListingCommand = "shell pm list packages -d";

// Whether `package` stands in a `pm list packages` listing narrowed to it
// (`options` such as "-s"; pm's filter matches parts of names, so the name
// must be listed whole). nullopt with the runner text in `error` when the
// listing failed.
std::optional<bool> listed(DeviceBridge& bridge, std::string_view options, std::string_view package,
                           std::string* error = nullptr);

// Removes a package for user 0. A system package (one that `pm list
// packages -s` lists) is only ever removed with `pm uninstall -k --user 0`:
// the all-users uninstall of an updated system app removes its update
// instead, wipes its data and leaves it installed while answering
// "Success". A user package gets `pm uninstall`, then `-k --user 0` when
// that fails. Success only once `pm list packages` no longer lists it.
// 200 {"success": true, "result", "system_app", "reversible", "message"};
// 400 {"success": false, "error"} (the phone's reason, or what the check
// found); 400 {"error"} for an empty or malformed name.
JsonAnswer remove_app(DeviceBridge& bridge, std::string_view package_name);

// Takes an updated system package back to its factory version with `pm
// uninstall` (all users), which wipes its data. Refused for a package that
// is not a system package, where that command would delete the app itself.
// Success once it is still listed as an installed system package.
JsonAnswer uninstall_updates(DeviceBridge& bridge, std::string_view package_name);

// `pm disable-user --user 0` / `pm enable`: the reversible way to take an
// app out of use; its code and data stay. Confirmed with `pm list packages
// -d`.
JsonAnswer disable_app(DeviceBridge& bridge, std::string_view package_name);
JsonAnswer enable_app(DeviceBridge& bridge, std::string_view package_name);
// 200 {"disabled_apps": [...]} / 400 {"error": runner text}.
JsonAnswer disabled_apps_answer(DeviceBridge& bridge);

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
// back. Success once the package manager reported "installed for user" and
// `pm list packages` lists it again; the answer then says whether it is a
// system or a user package so the page can put it back in its list.
JsonAnswer restore_app(DeviceBridge& bridge, std::string_view package_name);

}  // namespace adbdeck
