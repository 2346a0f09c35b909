// The one interface through which handlers reach the device. The real
// implementation starts `adb`; tests hand handlers a scripted one.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace adbdeck {

using Words = std::vector<std::string>;

// What one run of adb produced. `text` is the runner result text: the
// command's output on success, or a failure text that begins with "Error: "
// or "Exception: ". `failed` says which of the two it is, so callers never
// need to look for "Error:" inside output that may legitimately hold it.
struct CommandResult {
  std::string text;
  bool failed = false;
};

// Thrown by a bridge when no slot for another adb process could be had
// within its short admission wait: the service is saturated, not the device
// failing. The HTTP layer answers it with 503 and Retry-After.
class DeviceBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunOptions {
  std::chrono::seconds time_limit{60};
  // Fed to adb's standard input (for example a script for `adb shell`).
  std::optional<std::string> input;
  // For lookups that end in a filter such as grep: a run that exits with
  // status 1 and prints nothing on either stream means "no match", and
  // yields the empty text instead of a failure.
  bool empty_on_no_match = false;
};

class DeviceBridge {
 public:
  virtual ~DeviceBridge() = default;

  // Runs `adb` with `args`; never throws.
  virtual CommandResult run_adb_command(const Words& args,
                                        const RunOptions& options = {}) = 0;

  // True when at least one attached device is ready and authorised.
  virtual bool is_device_connected() = 0;

  // Runs a whole command line through the host shell and returns its trimmed
  // standard output; throws BridgeError carrying standard error on failure.
  virtual std::string run_adb_command_scan(
      const std::string& command_line,
      std::chrono::seconds time_limit = std::chrono::minutes(30)) = 0;
};

}  // namespace adbdeck
