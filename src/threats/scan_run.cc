/*
 * Runs the file scan on the device and measures its progress. A first command lists the file
 * sizes, which parse_census turns into running sums; a second streams one line per hashed file.
 * scan_progress joins the two by taking the first n sizes as the bytes of the n files hashed so
 * far, which holds only while both commands walk the files in the same order.
 */
#include "threats/scan_run.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "device_bridge/command_line.h"

namespace adbdeck {

// prefix_[n] is the sum of the first n sizes. A larger n gets the full sum, and the empty check
// keeps size() - 1 from wrapping round.
uint64_t ScanCensus::bytes_of_first(uint64_t files) const {
  if (prefix_.empty()) return 0;
  return prefix_[std::min<uint64_t>(files, prefix_.size() - 1)];
}

ScanCensus parse_census(std::string_view output) {
  ScanCensus census;
  census.prefix_.push_back(0);
  size_t start = 0;
  while (start < output.size()) {
    size_t nl = output.find('\n', start);
    if (nl == std::string_view::npos) nl = output.size();
    std::string_view line = output.substr(start, nl - start);
    start = nl + 1;
    uint64_t size = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size);
    // A line counts only if the whole of it is a number that fits 64 bits; "12x" stops early and
    // is skipped.
    if (line.empty() || ec != std::errc() || end != line.data() + line.size()) continue;
    census.sizes.push_back(size);
    // Saturates: a sum past 2^64 bytes is no real phone's.
    census.bytes = census.bytes > UINT64_MAX - size ? UINT64_MAX : census.bytes + size;
    census.prefix_.push_back(census.bytes);
  }
  return census;
}

std::optional<ScanCensus> count_scan_files(DeviceBridge& bridge, std::stop_token stop) {
  RunOptions options;
  options.time_limit = kCensusTimeLimit;
  options.stop = std::move(stop);
  options.long_work = true;  // walks the whole storage
  CommandResult r = bridge.run_adb_command(device_shell_command(kCensusDeviceLine), options);
  // A failed count is dropped whole, since a partial one would give too small a total.
  if (r.failed) return std::nullopt;
  return parse_census(r.text);
}

JobProgress scan_progress(uint64_t files_hashed, const ScanCensus* census) {
  std::string files = std::to_string(files_hashed);
  if (!census) return {files_hashed, 0, files + (files_hashed == 1 ? " file hashed" : " files hashed")};
  JobProgress p{files_hashed, census->files(),
                files + " of " + std::to_string(census->files()) + " files hashed"};
  p.bytes_done = census->bytes_of_first(files_hashed);
  p.bytes_total = census->bytes;
  return p;
}

ScanRun run_scan_command(DeviceBridge& bridge, std::stop_token stop, const ScanProgress& progress) {
  ScanRun run;
  uint64_t lines = 0;
  bool over_limit = false;
  RunOptions options;
  options.time_limit = kScanTimeLimit;
  options.stop = std::move(stop);
  // Checked before appending, so the output never passes the limit; the chunk that would cross it
  // is dropped whole.
  auto consume = [&](std::string_view chunk) {
    if (run.output.size() + chunk.size() > kScanOutputLimit) {
      over_limit = true;
      return false;
    }
    run.output.append(chunk);
    // One line per hashed file.
    lines += std::count(chunk.begin(), chunk.end(), '\n');
    if (progress) progress(lines);
    return true;
  };
  CommandResult result =
      bridge.run_adb_command_streamed(device_shell_command(kBatchedScanDeviceLine), consume, options);
  // Tested first, so the limit is reported as the cause whatever result the bridge gives after the
  // consumer returned false.
  if (over_limit) {
    run.exit_status = 1;
    run.errors = "The scan's output exceeded the limit of " +
                 std::to_string(kScanOutputLimit >> 20) + " MiB";
  } else if (result.failed) {
    run.exit_status = 1;
    constexpr std::string_view kPrefix = "Error: ";
    std::string_view text = result.text;
    if (text.substr(0, kPrefix.size()) == kPrefix) text.remove_prefix(kPrefix.size());
    run.errors = std::string(text);
  }
  return run;
}

}  // namespace adbdeck
