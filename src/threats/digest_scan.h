// The malware scan of the device's shared storage: the device hashes every
// regular file with sha256sum; these functions read what it printed and
// decide the verdict against the digest list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indicators/list_files.h"
#include "indicators/threat_list.h"
#include "service/json_answer.h"

namespace adbdeck {

inline constexpr const char* kScanRoot = "/storage/emulated/0";
// The scan as one host shell line, one sha256sum run per file.
inline constexpr const char* kScanHostCommandLine =
    R"(adb shell "find /storage/emulated/0 -type f -exec sha256sum {} \;")";
// The same for `adb shell LINE`, and its batched form: sha256sum gets as
// many files per run as fit on its command line.
inline constexpr const char* kScanDeviceLine =
    R"(find /storage/emulated/0 -type f -exec sha256sum {} \;)";
inline constexpr const char* kBatchedScanDeviceLine =
    "find /storage/emulated/0 -type f -exec sha256sum {} +";

inline constexpr const char* kDigestListMissing = "malware_hash.txt not found";

// 64 lower-case hexadecimal digits, as sha256sum writes a digest.
bool is_sha256_hex(std::string_view text);

struct HashedFile {
  std::string digest;
  std::string path;
};

// One output line, "DIGEST  PATH" (the path may hold blanks). nullopt for a
// line whose first word is not 64 hex digits or that has no path.
std::optional<HashedFile> parse_sha256sum_line(std::string_view line);
std::vector<HashedFile> parse_sha256sum_output(std::string_view output);

// A folder find could not read or a file that vanished during the walk.
struct SkippedPath {
  std::string path;
  std::string reason;  // "Permission denied" or "No such file or directory"
};

struct ScanErrors {
  std::vector<SkippedPath> skipped;
  std::vector<std::string> other;  // lines that are not about a skipped path
};

// Sorts standard error lines of find and sha256sum ("find: PATH: REASON",
// the path possibly quoted) into skipped paths under `root` and the rest;
// adb's notes about starting its server ("* daemon ...") are neither.
// The root itself unreadable or missing is not a skip but a failure.
ScanErrors read_scan_errors(std::string_view errors, std::string_view root = kScanRoot);

// What running the scan command gave.
struct ScanRun {
  int exit_status = 0;
  std::string output;  // standard output
  std::string errors;  // standard error
};

struct ScanReading {
  std::optional<std::string> failure;  // the scan failed: 500 with this text
  std::vector<HashedFile> files;
  std::vector<SkippedPath> skipped;
};

// find exits 1 whenever it meets an unreadable folder or a vanished file;
// such a run still hashed every readable file. Only a non-zero exit with
// other complaints (adb, the device, the root itself) is a failed scan.
ScanReading read_scan_run(const ScanRun& run);

// The answer to the scan: 500 for a failed scan (checked first: the device
// scan runs before the list is looked at), 404 "malware_hash.txt not found",
// 500 for an unreadable list, else 200 with "warning" and "hashes" (matching
// digests in device order, repeats kept) or "message", and in both "files"
// (digest and path of each match), "skipped" and "files_hashed".
JsonAnswer scan_verdict(const ScanReading& reading,
                        const ListRead<std::shared_ptr<const EntrySet>>& digest_list);

// The verdict over one run of the scan and the digest list as it is now.
JsonAnswer scan_answer(const ScanRun& run, ThreatListFiles& lists);

}  // namespace adbdeck
