/*
 * Sends package manager commands through the bridge and turns the replies into a status and a JSON
 * body. Each change follows one path: the name is checked, the command is run with the name
 * quoted, and a package listing is read back through listed() before a 200 is given. That helper
 * tells yes, no and "listing failed" apart, and a failed listing while confirming a change is
 * answered as a refusal. Nothing is kept between calls; the phone's listings are the only state.
 */
#include "apps/removal.h"

#include <set>

#include "apps/package_list.h"
#include "base/text.h"
#include "device_bridge/command_line.h"

namespace adbdeck {
namespace {

using Json = nlohmann::ordered_json;

// Must run before a command is built: a name such as "-k" would otherwise stand where pm expects
// options. These bodies carry only "error", without the "success" member that refused() adds.
std::optional<JsonAnswer> refuse_name(std::string_view package_name) {
  if (package_name.empty()) return JsonAnswer{400, {{"error", "Package name is required"}}};
  if (!is_valid_package_name(package_name)) return JsonAnswer{400, {{"error", "Invalid package name"}}};
  return std::nullopt;
}

// Both conditions are needed: the text of a failed run may hold the word too, and a run that did
// not fail may still report something else. The search is case-sensitive.
bool said(const CommandResult& r, std::string_view word) {
  return !r.failed && r.text.find(word) != std::string::npos;
}

CommandResult run(DeviceBridge& bridge, const std::string& line) {
  return bridge.run_adb_command(device_shell_command(line));
}

// The runner text without its failure prefix, for a sentence of our own.
std::string reason(std::string_view text) {
  // "Error: Failure [X]\n" becomes "Failure [X]", and "Error: \n" becomes the stock sentence, so
  // the message built around it never ends in nothing.
  constexpr std::string_view kPrefix = "Error: ";
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  std::string r = trim(text);
  return r.empty() ? "the phone gave no reason" : r;
}

JsonAnswer refused(std::string error) {
  return {400, {{"success", false}, {"error", std::move(error)}}};
}

// Lists of `pm list packages` with the options given, as names.
JsonAnswer listing_answer(DeviceBridge& bridge, const char* command, const char* member) {
  CommandResult r = bridge.run_adb_command(fixed_command(command));
  // The runner text is passed on as it came, with its prefix and line feed.
  if (r.failed) return {400, {{"error", r.text}}};
  return {200, {{member, parse_package_listing(r.text)}}};
}

}  // namespace

std::optional<bool> listed(DeviceBridge& bridge, std::string_view options, std::string_view package,
                           std::string* error) {
  // With the options "-s -u" and the package com.x.y the line is: pm list packages -s -u
  // 'com.x.y'. Empty options leave no second space.
  std::string line = "pm list packages ";
  if (!options.empty()) line += std::string(options) + " ";
  CommandResult r = run(bridge, line + quote_for_device_shell(package));
  if (r.failed) {
    // Written only on this path, so a caller may read it only after a nullopt.
    if (error) *error = r.text;
    return std::nullopt;
  }
  for (const std::string& name : parse_package_listing(r.text)) {
    // Asked for com.x.y, pm may list just com.x.y.helper, which must not count. An empty listing
    // ends in false, a definite "no", and not in nullopt.
    if (trim(name) == package) return true;
  }
  return false;
}

JsonAnswer remove_app(DeviceBridge& bridge, std::string_view package_name) {
  if (auto refusal = refuse_name(package_name)) return *refusal;
  const std::string name(package_name);
  const std::string quoted = quote_for_device_shell(package_name);
  std::string error;
  // -u: a system app already removed for the user is still a system app.
  std::optional<bool> system = listed(bridge, "-s -u", package_name, &error);
  // The answer decides which command is allowed below, so an unknown one has to stop here, before
  // anything has changed.
  if (!system)
    return refused("Could not tell whether " + name + " is a system app, so nothing was removed: " +
                   reason(error));
  CommandResult r;
  if (*system) {
    r = run(bridge, "pm uninstall -k --user 0 " + quoted);
  } else {
    r = run(bridge, "pm uninstall " + quoted);
    // The second reply replaces the first, so when both attempts fail the answer gives the reason
    // of the user-0 attempt.
    if (!said(r, "Success")) r = run(bridge, "pm uninstall -k --user 0 " + quoted);
  }
  if (!said(r, "Success")) return refused(trim(r.text));
  // Asks for user 0 because both commands above are meant to take the package away from that user;
  // other users may still have it.
  std::optional<bool> still = listed(bridge, "--user 0", package_name, &error);
  if (!still)
    return refused("The phone answered \"Success\", but the removal could not be confirmed: " +
                   reason(error));
  if (*still)
    return refused("The phone answered \"Success\", but " + name + " is still installed for user 0");
  std::string message =
      *system ? name + " was removed for user 0. Its code and data stay on the phone, so it can be "
                       "restored."
              : name + " was uninstalled. This cannot be undone: its code is gone from the phone; "
                       "install it again to get it back.";
  return {200,
          {{"success", true},
           {"result", trim(r.text)},
           {"system_app", *system},
           {"reversible", *system},
           {"message", message}}};
}

JsonAnswer uninstall_updates(DeviceBridge& bridge, std::string_view package_name) {
  if (auto refusal = refuse_name(package_name)) return *refusal;
  const std::string name(package_name);
  std::string error;
  std::optional<bool> system = listed(bridge, "-s -u", package_name, &error);
  if (!system)
    return refused("Could not tell whether " + name + " is a system app, so nothing was changed: " +
                   reason(error));
  // This test has to stand before the command: the line sent next is the same one remove_app uses
  // to uninstall a user app.
  if (!*system)
    return refused(name + " is not a system app: it has no factory version to go back to, and "
                          "uninstalling it would delete it");
  CommandResult r = run(bridge, "pm uninstall " + quote_for_device_shell(package_name));
  if (!said(r, "Success"))
    return refused("The updates were not removed (a system app that was never updated has none): " +
                   reason(r.text));
  // No -u this time: with it, a package that is merely known would be listed too, and one that is
  // gone for the user would pass as back.
  std::optional<bool> still = listed(bridge, "-s", package_name, &error);
  if (!still)
    return refused("The phone answered \"Success\", but the factory version could not be confirmed: " +
                   reason(error));
  if (!*still) return refused("The phone answered \"Success\", but " + name + " is no longer installed");
  return {200,
          {{"success", true},
           {"result", trim(r.text)},
           {"message", "The updates of " + name +
                           " were removed: it is back to its factory version, and its data was "
                           "wiped."}}};
}

JsonAnswer disable_app(DeviceBridge& bridge, std::string_view package_name) {
  if (auto refusal = refuse_name(package_name)) return *refusal;
  const std::string name(package_name);
  CommandResult r = run(bridge, "pm disable-user --user 0 " + quote_for_device_shell(package_name));
  // No success word is looked for here, only a failed run. The listing of disabled packages
  // decides the outcome.
  if (r.failed) return refused(trim(r.text));
  std::string error;
  std::optional<bool> disabled = listed(bridge, "-d", package_name, &error);
  if (!disabled) return refused("The phone's answer could not be confirmed: " + reason(error));
  // The phone's own reply is quoted after the verdict, as in "com.x.y is still enabled: Package
  // com.x.y new state: disabled-user".
  if (!*disabled) return refused(name + " is still enabled: " + reason(r.text));
  return {200,
          {{"success", true},
           {"result", trim(r.text)},
           {"reversible", true},
           {"message", name + " is disabled: it stays installed with its data and cannot run until "
                              "it is enabled again."}}};
}

JsonAnswer enable_app(DeviceBridge& bridge, std::string_view package_name) {
  if (auto refusal = refuse_name(package_name)) return *refusal;
  const std::string name(package_name);
  CommandResult r = run(bridge, "pm enable " + quote_for_device_shell(package_name));
  if (r.failed) return refused(trim(r.text));
  std::string error;
  std::optional<bool> disabled = listed(bridge, "-d", package_name, &error);
  if (!disabled) return refused("The phone's answer could not be confirmed: " + reason(error));
  // The same listing as in disable_app read the other way round: here being listed is the failure.
  if (*disabled) return refused(name + " is still disabled: " + reason(r.text));
  return {200, {{"success", true}, {"result", trim(r.text)}, {"message", name + " is enabled again."}}};
}

JsonAnswer disabled_apps_answer(DeviceBridge& bridge) {
  return listing_answer(bridge, kDisabledListingCommand, "disabled_apps");
}

RemovedForUser removed_for_user(DeviceBridge& bridge) {
  // Both listings must succeed, since the result is their difference; the first failure ends the
  // work with ok set to false.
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
    // The insert is reached only for names that are not installed, and it drops one listed twice.
    // It copies the name before the move. Known a, b, c, b with a installed gives b, c.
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
  const std::string name(package_name);
  CommandResult r = run(bridge, "cmd package install-existing " + quote_for_device_shell(package_name));
  // This command reports "Package com.x.y installed for user: 0" and not "Success", so another
  // phrase is looked for.
  if (!said(r, "installed for user")) return refused(trim(r.text));
  std::string error;
  std::optional<bool> back = listed(bridge, "--user 0", package_name, &error);
  if (!back)
    return refused("The phone answered that it restored " + name + ", but that could not be confirmed: " +
                   reason(error));
  if (!*back) return refused("The phone answered that it restored " + name + ", but it is not installed");
  // The restore is confirmed by now, so a failure of this listing only leaves out "system_app";
  // the answer stays 200.
  std::optional<bool> system = listed(bridge, "-s", package_name, &error);
  Json body{{"success", true}, {"result", trim(r.text)}};
  // Which list the page puts it back in; unknown when that listing failed.
  if (system) body["system_app"] = *system;
  return {200, std::move(body)};
}

}  // namespace adbdeck
