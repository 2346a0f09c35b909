#include "apps/permission_audit.h"

#include <charconv>

#include "apps/package_list.h"
#include "apps/permissions.h"
#include "device_bridge/command_line.h"
#include "device_bridge/random_token.h"
#include "device_bridge/text.h"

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

std::string batch_dump_script(const std::vector<std::string>& packages, std::string_view token) {
  std::string script = "t=" + std::string(token) + "\n";
  for (size_t i = 0; i < packages.size(); ++i) {
    std::string n = std::to_string(i);
    script += "echo \"$t B " + n + "\"\n";
    // stdin is the script itself: dumpsys must not read from it.
    script += package_dump_command(packages[i]) + " </dev/null 2>/dev/null\n";
    script += "s=$?\necho\necho \"$t E " + n + " $s\"\n";
  }
  // Ends the shell even where adb does not pass the end of its input on.
  script += "exit\n";
  return script;
}

std::vector<std::optional<FramedDump>> split_batch_output(std::string_view output,
                                                          std::string_view token, size_t count) {
  std::vector<std::optional<FramedDump>> dumps(count);
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    std::string begin = std::string(token) + " B " + n + "\n";
    size_t b = output.find(begin, pos);
    if (b == std::string_view::npos || (b > 0 && output[b - 1] != '\n')) break;
    size_t start = b + begin.size();
    std::string end = "\n" + std::string(token) + " E " + n + " ";
    size_t e = output.find(end, start);
    if (e == std::string_view::npos) break;
    size_t status_at = e + end.size();
    size_t line_end = output.find('\n', status_at);
    if (line_end == std::string_view::npos) break;
    int status = 0;
    auto [ptr, ec] = std::from_chars(output.data() + status_at, output.data() + line_end, status);
    if (ec != std::errc() || ptr != output.data() + line_end) break;
    dumps[i] = FramedDump{status, std::string(output.substr(start, e - start))};
    pos = line_end + 1;
  }
  return dumps;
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
    std::vector<std::optional<FramedDump>> dumps;
    if (batching) {
      std::string token = options.make_boundary ? options.make_boundary() : "adbdeck-" + random_hex(16);
      RunOptions run;
      run.time_limit = options.batch_time_limit;
      run.input = batch_dump_script(batch, token);
      // A shell of its own reads the script (not a login shell, whose
      // start-up files may print).
      CommandResult r = bridge.run_adb_command({"shell", "sh"}, run);
      if (!r.failed) dumps = split_batch_output(r.text, token, batch.size());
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
