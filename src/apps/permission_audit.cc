/*
 * Turns a device's package dumps into permission answers: one package's records as JSON, or the
 * sensitive permission words of every user package. The whole-device scan streams one full dump
 * through PackageDumpScan, hands the packages it has no answer for to batched_words, and that in
 * turn falls back to dump_one. Words are held in vectors indexed like the package list until
 * findings_of joins the two, so listing order survives whichever route a package took.
 */
#include "apps/permission_audit.h"

#include <algorithm>
#include <iterator>

#include "apps/package_list.h"
#include "apps/permissions.h"
#include "base/text.h"
#include "device_bridge/command_line.h"
#include "device_bridge/device_script.h"

namespace adbdeck {
namespace {

// A failed dump contributes nothing, as in the one-by-one form.
std::vector<std::string> dump_one(DeviceBridge& bridge, const std::string& package) {
  CommandResult r = bridge.run_adb_command(device_shell_command(package_dump_command(package)));
  if (r.failed) return {};
  return sensitive_permission_words(r.text);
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
  // Both name checks come before the bridge is used, so a refused name costs no adb run. The
  // validator would refuse an empty name too; testing it first only gives it its own message.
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
  // A listing line "package:-f" parses to the name "-f". Dropping it here keeps it out of every
  // shell line the scans build from this list.
  std::erase_if(names, [](const std::string& n) { return !is_valid_package_name(n); });
  return names;
}

std::string dump_section(const std::string& package) {
  // Only standard output can supply words to the section; the redirection leaves the exit status
  // of dumpsys as it is.
  return package_dump_command(package) + " 2>/dev/null";
}

namespace {

// The sensitive words of each package's own dump, in the packages' order;
// none for a package whose dump failed.
std::vector<std::vector<std::string>> batched_words(DeviceBridge& bridge,
                                                    const std::vector<std::string>& packages,
                                                    const PermissionScanOptions& options) {
  std::vector<std::vector<std::string>> words(packages.size());
  // A batch size of 0 would never advance `first`, and the loop below would not end.
  size_t batch_size = options.batch_size == 0 ? 1 : options.batch_size;
  // Once a batch brings back no frame at all (a device whose adb cannot feed
  // a shell its input), the remaining packages go one by one rather than
  // waiting out a time limit per batch.
  bool batching = true;
  for (size_t first = 0; first < packages.size(); first += batch_size) {
    // The last batch may be short: 41 packages at 40 a batch give 40, then 1.
    const size_t count = std::min(packages.size() - first, batch_size);
    ScriptSections dumps;
    if (batching) {
      std::vector<std::string> sections;
      for (size_t i = 0; i < count; ++i) sections.push_back(dump_section(packages[first + i]));
      RunOptions run;
      run.time_limit = options.batch_time_limit;
      std::string token = options.make_boundary ? options.make_boundary() : std::string();
      dumps = run_device_script(bridge, sections, run, std::move(token)).sections;
      // Judged by the first section alone: a batch cut short after its first frame still leaves
      // batching on for the next one.
      batching = !dumps.empty() && dumps.front().has_value();
    }
    // Pads with empty entries when the script gave back fewer sections or was not run at all, so
    // the loop below can index every package and sees those as unframed.
    dumps.resize(count);
    for (size_t i = 0; i < count; ++i) {
      // Three outcomes: no frame means a dump on its own, status 0 means the words are read, and
      // any other status leaves the entry empty without a retry, matching what dump_one gives for
      // a failed dump.
      if (!dumps[i]) {
        words[first + i] = dump_one(bridge, packages[first + i]);
      } else if (dumps[i]->status == 0) {
        words[first + i] = sensitive_permission_words(dumps[i]->text);
      }
    }
  }
  return words;
}

// `words` must hold one entry per package at the same index; a package whose entry is empty gets
// no finding.
std::vector<PackageFinding> findings_of(const std::vector<std::string>& packages,
                                        std::vector<std::vector<std::string>> words) {
  std::vector<PackageFinding> findings;
  for (size_t i = 0; i < packages.size(); ++i) {
    if (!words[i].empty()) findings.push_back({packages[i], std::move(words[i])});
  }
  return findings;
}

}  // namespace

PackageDumpScan::PackageDumpScan(const std::vector<std::string>& packages)
    : wanted_(packages.begin(), packages.end()) {}

bool PackageDumpScan::feed(std::string_view chunk) {
  if (brief_form_) return false;
  if (!stream_.feed(chunk, [this](std::string_view l) { line(l); })) return false;
  // Tested again because the lines of this very chunk may have closed a block that showed the
  // brief form.
  return !brief_form_;
}

void PackageDumpScan::finish() {
  stream_.finish([this](std::string_view l) { line(l); });
  // A block is otherwise closed only by the next line outside it, so a dump ending inside a block
  // would lose that block's words. It has to follow the stream's own finish, which may still
  // deliver lines.
  close_block();
  finished_ = true;
}

bool PackageDumpScan::usable() const {
  return finished_ && !brief_form_ && !stream_.overflowed() && lines_.packages_complete();
}

std::optional<std::vector<std::string>> PackageDumpScan::words(const std::string& package) const {
  // No value means "dump it on its own", while an empty vector is a real answer: the package has a
  // live block without sensitive words. Callers must keep the two apart.
  if (!usable() || shared_user_.contains(package)) return std::nullopt;
  auto live = live_.find(package);
  if (live == live_.end()) return std::nullopt;
  // Its own dump prints the live block first, then the factory one.
  std::vector<std::string> words = live->second;
  if (auto factory = factory_.find(package); factory != factory_.end()) {
    words.insert(words.end(), factory->second.begin(), factory->second.end());
  }
  return words;
}

void PackageDumpScan::line(std::string_view text) {
  PackageDumpLines::Kind kind = lines_.next(text);
  if (kind == PackageDumpLines::Kind::kBody) {
    observe(text);
    return;
  }
  // Anything but a body line ends the open block, and this must happen before the header below
  // overwrites the name and flags that close_block() files the words under.
  close_block();
  if (kind != PackageDumpLines::Kind::kHeader) return;
  open_ = true;
  name_ = lines_.package();
  hidden_ = lines_.hidden();
  wanted_block_ = wanted_.contains(name_);
  requested_ = granted_ = shared_ = false;
  words_.clear();
  observe(text);
}

void PackageDumpScan::observe(std::string_view text) {
  // The title comparison below is exact. With a carriage return left on, "requested permissions:"
  // would not match, and a block with grants would be taken for the brief form.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const size_t indent = dump_indent(text);
  const std::string_view body = text.substr(indent);
  if (indent == 4) {
    if (body == "requested permissions:") requested_ = true;
    if (body.starts_with("sharedUser=")) shared_ = true;
  }
  // "install permissions:" and "runtime permissions:" entries alike.
  if (body.find(": granted=") != std::string_view::npos) granted_ = true;
  // The flags above are gathered for every block, wanted or not, so a package outside the list can
  // also reveal the brief form. Words are collected only for wanted ones.
  if (!wanted_block_) return;
  // Each line counts separately: a permission both requested and granted gives its word twice, as
  // reading the package's own dump does.
  if (auto word = permission_word(text); word && is_sensitive_permission(*word)) {
    words_.push_back(std::move(*word));
  }
}

void PackageDumpScan::close_block() {
  // Called at every line outside a block and once more at the end, often with nothing open.
  if (!open_) return;
  open_ = false;
  // Grants with no requested list: the form that leaves the lists out. A
  // shared user's package shows no grants of its own in either form.
  if (!hidden_ && granted_ && !requested_ && !shared_) brief_form_ = true;
  if (!wanted_block_) return;
  // Indexing creates the entry even when there are no words; words() relies on that to tell a
  // package without sensitive permissions from one missing in the dump.
  auto& into = hidden_ ? factory_[name_] : live_[name_];
  into.insert(into.end(), std::make_move_iterator(words_.begin()), std::make_move_iterator(words_.end()));
  words_.clear();
  if (!hidden_ && shared_) shared_user_.insert(name_);
}

std::vector<PackageFinding> dangerous_permissions(DeviceBridge& bridge,
                                                  const PermissionScanOptions& options) {
  std::vector<std::string> packages = user_packages(bridge);
  // Without packages the costly full dump is not started.
  if (packages.empty()) return {};
  PackageDumpScan scan(packages);
  // Streamed: the dump is parsed as it arrives and only the listed
  // packages' words are kept, whatever its size. A streamed run takes a slot
  // of the bridge's long-work budget; when none frees up in time the run
  // fails, and the batched form below answers the same.
  RunOptions run;
  run.time_limit = options.full_dump_time_limit;
  CommandResult dump = bridge.run_adb_command_streamed(
      fixed_command(kFullPackageDumpCommand), [&](std::string_view chunk) { return scan.feed(chunk); },
      run);
  scan.finish();
  // Both tests are needed: the bridge's flag covers a run that failed, the scan's own check a run
  // that succeeded but was cut short or brief.
  const bool usable = !dump.failed && scan.usable();

  std::vector<std::vector<std::string>> words(packages.size());
  std::vector<std::string> own;  // packages the full dump cannot stand for
  std::vector<size_t> own_at;
  for (size_t i = 0; i < packages.size(); ++i) {
    std::optional<std::vector<std::string>> w;
    if (usable) w = scan.words(packages[i]);
    if (w) {
      words[i] = std::move(*w);
    } else {
      own.push_back(packages[i]);
      own_at.push_back(i);
    }
  }
  if (!own.empty()) {
    std::vector<std::vector<std::string>> more = batched_words(bridge, own, options);
    // `more` follows the order of `own`, and own_at leads back to the listing. If only packages 1
    // and 2 of five need their own dump, own_at is {1, 2} and more[0] goes to words[1].
    for (size_t j = 0; j < own.size(); ++j) words[own_at[j]] = std::move(more[j]);
  }
  return findings_of(packages, std::move(words));
}

std::vector<PackageFinding> dangerous_permissions_batched(DeviceBridge& bridge,
                                                          const PermissionScanOptions& options) {
  std::vector<std::string> packages = user_packages(bridge);
  return findings_of(packages, batched_words(bridge, packages, options));
}

std::vector<PackageFinding> dangerous_permissions_one_by_one(DeviceBridge& bridge) {
  // With n well-formed names this takes n + 1 adb runs.
  std::vector<std::string> packages = user_packages(bridge);
  std::vector<std::vector<std::string>> words;
  for (const std::string& package : packages) words.push_back(dump_one(bridge, package));
  return findings_of(packages, std::move(words));
}

}  // namespace adbdeck
