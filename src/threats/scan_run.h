// Running the digest scan on the device: one adb command whose standard
// output (the digests) and standard error (folders find could not read)
// are kept apart, with a count of the files hashed so far as it streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "device_bridge/bridge.h"
#include "device_bridge/jobs.h"
#include "threats/digest_scan.h"

namespace adbdeck {

// A phone's shared storage can take many minutes to hash.
inline constexpr std::chrono::seconds kScanTimeLimit = std::chrono::minutes(30);
// What the digests may take on the host before the scan gives up.
inline constexpr size_t kScanOutputLimit = size_t{256} << 20;

// What the scan will read, counted before it starts so that its progress
// can say a total: the size of every regular file under the root, in the
// order find walks them, which is the order the scan hashes them in.
inline constexpr const char* kCensusDeviceLine =
    "find /storage/emulated/0 -type f -exec stat -c %s {} + 2>/dev/null || true";
inline constexpr std::chrono::seconds kCensusTimeLimit = std::chrono::minutes(10);

struct ScanCensus {
  std::vector<uint64_t> sizes;
  uint64_t bytes = 0;
  uint64_t files() const { return sizes.size(); }
  // Bytes of the first `files` files, or of all of them.
  uint64_t bytes_of_first(uint64_t files) const;

 private:
  friend ScanCensus parse_census(std::string_view output);
  std::vector<uint64_t> prefix_;  // prefix_[i]: bytes of the first i files
};
// One whole number per line; other lines are not counted.
ScanCensus parse_census(std::string_view output);
// nullopt when the count could not be made (the totals stay unknown).
std::optional<ScanCensus> count_scan_files(DeviceBridge& bridge, std::stop_token stop = {});

// The job's progress after `files_hashed` files: "N of M files hashed" with
// the bytes read so far, or "N files hashed" without a census.
JobProgress scan_progress(uint64_t files_hashed, const ScanCensus* census);

// Called with the number of files hashed so far whenever more arrived.
using ScanProgress = std::function<void(uint64_t files_hashed)>;

// Runs the batched scan (`adb shell` with kBatchedScanDeviceLine). A failed
// run gives a non-zero exit status and its failure text (adb's standard
// error, or why it was ended) as the errors.
ScanRun run_scan_command(DeviceBridge& bridge, std::stop_token stop = {},
                         const ScanProgress& progress = {});

}  // namespace adbdeck
