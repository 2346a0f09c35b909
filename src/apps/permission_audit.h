// The permission audit's device work: the device's permission listing, one
// package's permissions, and the sensitive permissions of every user package.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "apps/package_dump_blocks.h"
#include "device_bridge/bridge.h"
#include "device_bridge/stream_lines.h"
#include "service/json_answer.h"

namespace adbdeck {

inline constexpr const char* kPermissionListingCommand = "shell pm list permissions";
// Every package's report in one run (many MB on a phone with hundreds of
// apps; it is read as it streams in).
inline constexpr const char* kFullPackageDumpCommand = "shell dumpsys package";

// The lines of `pm list permissions`, trimmed, blank ones left out, in
// listing order: the `permissions` value of permissions.html.
std::vector<std::string> permission_listing(DeviceBridge& bridge);

// Device shell line of one package's unfiltered dump.
std::string package_dump_command(std::string_view package);

// 200 {"package", "permissions": [{"permission", "sensitive"}...]}; 400
// {"error"} for an empty or malformed name, and with the whole runner text
// when the dump failed (the bridge's flag: dump text itself may well say
// "Exception:").
JsonAnswer app_permissions(DeviceBridge& bridge, std::string_view package_name);

struct PackageFinding {
  std::string package;
  std::vector<std::string> dangerous_permissions;  // dump order, repeats kept
};
nlohmann::json to_json(const PackageFinding& finding);
// {"results": [...]}
nlohmann::json findings_json(const std::vector<PackageFinding>& findings);

struct PermissionScanOptions {
  // Packages whose dumps share one adb run. A real phone dumps a package in
  // well under a second, so a batch stays far inside its time limit.
  size_t batch_size = 40;
  std::chrono::seconds batch_time_limit{60};
  // The full dump of a phone with a thousand packages takes seconds.
  std::chrono::seconds full_dump_time_limit{60};
  // The per-run frame token; tests may fix it (empty: a fresh random one).
  std::function<std::string()> make_boundary;
};

// The user packages of `pm list packages -3` that are well-formed names, in
// listing order.
std::vector<std::string> user_packages(DeviceBridge& bridge);

// What the full package dump tells of some packages' sensitive permission
// words: for each, the words its own dump (`dumpsys package NAME`) would
// give, where the full dump holds all of them.
//
// A package's own dump is its block under "Packages:", then its block under
// "Hidden system packages:" if it has one, framed by sections that name the
// package (resolver tables, the permissions it declares, key sets, queries,
// dexopt state) in lines whose first word is a hash, a title, a bracketed or
// colon-ended name or "Permission"; none of these is a permission word. The
// one exception is a queries line that holds a package name alone: a package
// named exactly like a table entry would count its own name there. A name is
// no permission the app holds, so the blocks alone are read.
//
// Where the full dump cannot stand for a package's own dump, the package is
// left to be dumped on its own (words() gives none):
// - the package has no block under "Packages:" (installed after the dump, a
//   renamed package listed under its new name);
// - its block names a shared user ("sharedUser="): its grants are the shared
//   user's, printed in its own dump (with the "Shared users:" section that
//   dump adds) but not in its block of the full dump;
// - for every package, when the dump did not reach the section after its
//   packages (cut short, or timed out by dumpsys), or when it is in the form
//   Android's own code prints: a full dump there leaves out each package's
//   "requested permissions:" list, which only a one-package dump carries.
//   A block that shows grants without that list gives this away, and feed()
//   then says stop.
class PackageDumpScan {
 public:
  explicit PackageDumpScan(const std::vector<std::string>& packages);

  // The next piece of the dump, cut anywhere. False once the dump cannot
  // stand for any package's own dump: reading on would be wasted.
  bool feed(std::string_view chunk);
  // After the last piece.
  void finish();

  // True when the dump, finished, stands for the packages' own dumps.
  bool usable() const;
  // The words of `package`'s own dump (sensitive ones, dump order, repeats
  // kept), or none where the package has to be dumped on its own.
  std::optional<std::vector<std::string>> words(const std::string& package) const;

 private:
  void line(std::string_view line);
  void observe(std::string_view line);
  void close_block();

  std::unordered_set<std::string> wanted_;
  std::unordered_map<std::string, std::vector<std::string>> live_, factory_;
  std::unordered_set<std::string> shared_user_;
  StreamLines stream_;
  PackageDumpLines lines_;
  bool brief_form_ = false;
  bool finished_ = false;
  // The open block.
  bool open_ = false;
  std::string name_;
  bool hidden_ = false, wanted_block_ = false;
  bool requested_ = false, granted_ = false, shared_ = false;
  std::vector<std::string> words_;
};

// The findings for every user package, in listing order; packages without a
// sensitive word are left out, and so is a package whose dump failed. Two
// adb runs whatever the number of packages: the listing and one full
// `dumpsys package`, read as it streams in. The packages the full dump
// cannot stand for (PackageDumpScan), all of them where it failed, go
// through the batched form below; the findings are those of one_by_one.
std::vector<PackageFinding> dangerous_permissions(DeviceBridge& bridge,
                                                  const PermissionScanOptions& options = {});
// The same findings, the dumps run in batches: one `adb shell` per batch,
// fed a script on standard input. A package whose frame is missing from its
// batch's output (the batch failed or was cut short) is dumped on its own;
// after a batch that brought back no frame at all, the remaining packages go
// one by one.
std::vector<PackageFinding> dangerous_permissions_batched(DeviceBridge& bridge,
                                                          const PermissionScanOptions& options = {});
// The same findings, one `adb shell dumpsys package NAME` per package.
std::vector<PackageFinding> dangerous_permissions_one_by_one(DeviceBridge& bridge);

// One package's section of a batch's device script: its dump, exit status
// as the section's status.
std::string dump_section(const std::string& package);

}  // namespace adbdeck
