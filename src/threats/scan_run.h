// Running the digest scan on the device: one adb command whose standard
// output (the digests) and standard error (folders find could not read)
// are kept apart, with a count of the files hashed so far as it streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "device_bridge/bridge.h"
#include "threats/digest_scan.h"

namespace adbdeck {

// A phone's shared storage can take many minutes to hash.
inline constexpr std::chrono::seconds kScanTimeLimit = std::chrono::minutes(30);
// What the digests may take on the host before the scan gives up.
inline constexpr size_t kScanOutputLimit = size_t{256} << 20;

// Called with the number of files hashed so far whenever more arrived.
using ScanProgress = std::function<void(uint64_t files_hashed)>;

// Runs the batched scan (`adb shell` with kBatchedScanDeviceLine). A failed
// run gives a non-zero exit status and its failure text (adb's standard
// error, or why it was ended) as the errors.
ScanRun run_scan_command(DeviceBridge& bridge, std::stop_token stop = {},
                         const ScanProgress& progress = {});

}  // namespace adbdeck
