#include "apps/permission_audit.h"

#include "apps/package_list.h"
#include "apps/permissions.h"
#include "base/text.h"
#include "device_bridge/command_line.h"
#include "device_bridge/device_script.h"

namespace adbdeck {
namespace {

void add_finding(std::vector<PackageFinding>& findings, const std::string& package,
                 std::string_view dump) {
  std::vector<std::string> words = sensitive_permission_words(dump);
  if (!words.empty()) findings.push_back({package, std::move(words)});
}

// A failed dump contributes nothing, as in the one-by-one form.
void dump_one(DeviceBridge& bridge, const std::string& package,
              std::vector<PackageFinding>& findings) {
  CommandResult r = bridge.run_adb_command(device_shell_command(package_dump_command(package)));
  if (!r.failed) add_finding(findings, package, r.text);
}

}  // namespace

std::vector<std::string> permission_listing(DeviceBridge& bridge) {
  std::string text = bridge.run_adb_command(fixed_command(kPermissionListingCommand)).text;
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) {
    std::string t = trim(line);
    if (!t.empty()) lines.push_back(std::move(t));
  }
  return lines;
}

std::string package_dump_command(std::string_view package) {
  return "dumpsys package " + quote_for_device_shell(package);
}

JsonAnswer app_permissions(DeviceBridge& bridge, std::string_view package_name) {
  if (package_name.empty()) return {400, {{"error", "Package name is required"}}};
  if (!is_valid_package_name(package_name)) return {400, {{"error", "Invalid package name"}}};
  CommandResult r = bridge.run_adb_command(device_shell_command(package_dump_command(package_name)));
  if (r.failed) return {400, {{"error", r.text}}};
  nlohmann::json records = nlohmann::json::array();
  for (const PermissionRecord& record : permission_records(r.text)) records.push_back(to_json(record));
  return {200, {{"package", package_name}, {"permissions", records}}};
}

nlohmann::json to_json(const PackageFinding& finding) {
  return {{"package", finding.package}, {"dangerous_permissions", finding.dangerous_permissions}};
}

nlohmann::json findings_json(const std::vector<PackageFinding>& findings) {
  nlohmann::json results = nlohmann::json::array();
  for (const PackageFinding& f : findings) results.push_back(to_json(f));
  return {{"results", results}};
}

std::vector<std::string> user_packages(DeviceBridge& bridge) {
  std::vector<std::string> names =
      parse_package_listing(bridge.run_adb_command(fixed_command("shell pm list packages -3")).text);
  std::erase_if(names, [](const std::string& n) { return !is_valid_package_name(n); });
  return names;
}

std::string dump_section(const std::string& package) {
  return package_dump_command(package) + " 2>/dev/null";
}

std::vector<PackageFinding> dangerous_permissions(DeviceBridge& bridge,
                                                  const PermissionScanOptions& options) {
  std::vector<std::string> packages = user_packages(bridge);
  std::vector<PackageFinding> findings;
  size_t batch_size = options.batch_size == 0 ? 1 : options.batch_size;
  // Once a batch brings back no frame at all (a device whose adb cannot feed
  // a shell its input), the remaining packages go one by one rather than
  // waiting out a time limit per batch.
  bool batching = true;
  for (size_t first = 0; first < packages.size(); first += batch_size) {
    std::vector<std::string> batch(packages.begin() + first,
                                   packages.begin() + std::min(packages.size(), first + batch_size));
    ScriptSections dumps;
    if (batching) {
      std::vector<std::string> sections;
      for (const std::string& package : batch) sections.push_back(dump_section(package));
      RunOptions run;
      run.time_limit = options.batch_time_limit;
      std::string token = options.make_boundary ? options.make_boundary() : std::string();
      dumps = run_device_script(bridge, sections, run, std::move(token)).sections;
      batching = !dumps.empty() && dumps.front().has_value();
    }
    dumps.resize(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!dumps[i]) {
        dump_one(bridge, batch[i], findings);
      } else if (dumps[i]->status == 0) {
        add_finding(findings, batch[i], dumps[i]->text);
      }
    }
  }
  return findings;
}

std::vector<PackageFinding> dangerous_permissions_one_by_one(DeviceBridge& bridge) {
  std::vector<PackageFinding> findings;
  for (const std::string& package : user_packages(bridge)) dump_one(bridge, package, findings);
  return findings;
}

}  // namespace adbdeck
