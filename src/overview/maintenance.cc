/*
 * Sends fixed adb commands through the caller's DeviceBridge and turns each result into a status
 * and a JSON body. The two actions share a helper that passes the runner's failure text on with a
 * 400, and clearing the cache then asks a second question to explain a failure. The update lookup
 * answers 200 even when a command fails, and works out the patch age from the date it has just
 * read.
 */
#include "overview/maintenance.h"

#include <charconv>

#include "base/text.h"
#include "device_bridge/command_line.h"

namespace adbdeck {
namespace {

// The action's message only when the device really did it.
JsonAnswer run_action(DeviceBridge& bridge, const char* command, const char* message) {
  CommandResult r = bridge.run_adb_command(fixed_command(command));
  if (r.failed) return {400, {{"success", false}, {"error", r.text}}};
  return {200, {{"message", message}}};
}

}  // namespace

JsonAnswer repair_permissions(DeviceBridge& bridge) {
  return run_action(bridge, kRepairPermissionsCommand, "Permissions repaired successfully");
}

JsonAnswer clear_cache(DeviceBridge& bridge) {
  JsonAnswer answer = run_action(bridge, kClearCacheCommand, "Cache cleared successfully");
  if (answer.status == 200) return answer;
  // pm says only "Failed" for a package the phone does not have; most
  // phones since Android 4.4 ship another browser.
  CommandResult listing = bridge.run_adb_command(fixed_command(kBrowserListingCommand));
  // Without a listing the cause stays unknown, so the first error stands.
  if (listing.failed) return answer;
  for (std::string_view rest = listing.text; !rest.empty();) {
    size_t feed = rest.find('\n');
    // The whole line must match, since the filter also lists longer names such as
    // com.android.browser.provider.
    if (trim(rest.substr(0, feed)) == "package:com.android.browser") return answer;
    // On the last line feed is npos, and npos + 1 wraps to 0, which would read the same line for
    // ever.
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
  }
  return {400,
          {{"success", false},
           {"error", "The stock browser (com.android.browser) is not installed on this phone, so "
                     "there is no browser data to clear"},
           {"not_installed", true}}};
}

std::optional<long> patch_age_days(std::string_view patch_level, std::chrono::sys_days today) {
  int y = 0;
  unsigned m = 0, d = 0;
  std::string text = trim(patch_level);
  // The length is tested first, so indexes 4 and 7 and the reads below stay inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t at, size_t len, auto& out) {
    auto [p, ec] = std::from_chars(text.data() + at, text.data() + at + len, out);
    // from_chars stops at a non-digit without an error: "20x4" gives 20, and only the end pointer
    // shows the leftover.
    return ec == std::errc() && p == text.data() + at + len;
  };
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // 2024-02-30 has the right shape, but sys_days would roll it over to 1 March.
  if (!date.ok()) return std::nullopt;
  return (today - std::chrono::sys_days{date}).count();
}

JsonAnswer system_updates(DeviceBridge& bridge, std::chrono::sys_days today) {
  RunOptions options;
  options.empty_on_no_match = true;
  std::string status = trim(bridge.run_adb_command(fixed_command(kSystemUpdatesCommand), options).text);
  CommandResult facts = bridge.run_adb_command(fixed_command(kVersionFactsCommand));
  std::string version, patch;
  if (!facts.failed) {
    std::string_view text = facts.text;
    size_t feed = text.find('\n');
    version = trim(text.substr(0, feed));
    // A one-line answer leaves patch empty, so the age becomes null.
    if (feed != std::string_view::npos) patch = trim(text.substr(feed + 1));
  }
  std::optional<long> age = patch_age_days(patch, today);
  nlohmann::ordered_json body{{"update_status", status}, {"android_version", version}, {"security_patch", patch}};
  body["patch_age_days"] = age ? nlohmann::ordered_json(*age) : nlohmann::ordered_json(nullptr);
  return {200, std::move(body)};
}

}  // namespace adbdeck
