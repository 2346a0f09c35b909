// The one interface through which handlers reach the device. The real
// implementation starts `adb`; tests hand handlers a scripted one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "device_bridge/process.h"

namespace adbdeck {

using Words = std::vector<std::string>;

// The next bytes of an upload, put into `piece` (its old content replaced):
// true with bytes (possibly none), false at the end. A source that throws
// breaks the upload off, and the exception passes on to the caller.
using InputSource = std::function<bool(std::string& piece)>;

// Why a command failed, for callers that act on the cause (a time-out
// answered differently from a refusal) without reading the text.
enum class FailureKind {
  kExitStatus,   // adb ended with a status other than 0
  kTimedOut,     // its time limit passed
  kNotFound,     // no adb on the search path
  kStopped,      // ended on request: a consumer, a cancelled job, shutdown
  kOverLimit,    // it printed more than its output limit
  kStartFailed,  // adb could not be started for another reason
};

// What one run of adb produced. `text` is the runner result text: the
// command's output on success, or a failure text that begins with "Error: "
// or "Exception: ". `failed` says which of the two it is, so callers never
// need to look for "Error:" inside output that may legitimately hold it.
// A failed exit carries its reason from whichever stream holds one: standard
// error, else the last lines of standard output (where pm prints
// "Failure [...]" and older adb versions print push and pull errors).
struct CommandResult {
  std::string text;
  bool failed = false;
  FailureKind failure = FailureKind::kExitStatus;  // meaningful when failed
  // adb's exit status when it ran to its end (a device shell's status passes
  // through adb's shell protocol); none when it was ended (time limit, output
  // limit, stop) or could not start.
  std::optional<int> exit_status = std::nullopt;
};

// Thrown by a bridge when no slot for another adb process could be had
// within its short admission wait: the service is saturated, not the device
// failing. The HTTP layer answers it with 503 and Retry-After.
class DeviceBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Page slots a caller took as one (DeviceBridge::hold_slots) before starting
// commands side by side, so that it either gets room for all of them or
// starts none. A command run with RunOptions::hold pointing here uses one of
// these slots instead of waiting for its own; when more commands run under
// it at once than it holds, the extra ones take slots as usual, so the
// bridge's cap stands whatever the caller does. The slots go back when the
// hold ends.
class SlotHold {
 public:
  SlotHold() = default;  // holds nothing: every command takes its own slot
  // `count` slots of the budget `owner` (an address the bridge recognises),
  // given back by `release`.
  SlotHold(const void* owner, size_t count, std::function<void()> release)
      : owner_(owner), count_(count), release_(std::move(release)) {}
  virtual ~SlotHold() {
    if (release_) release_();
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

  size_t count() const { return count_; }

  // One held slot used by one command for as long as it lives; false when
  // the hold is of another budget or all its slots are in use.
  class Use {
   public:
    Use(SlotHold* hold, const void* owner) : hold_(hold && hold->take(owner) ? hold : nullptr) {}
    ~Use() {
      if (hold_) hold_->give_back();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return hold_ != nullptr; }

   private:
    SlotHold* hold_;
  };

 private:
  bool take(const void* owner) {
    std::lock_guard lock(mutex_);
    if (owner != owner_ || owner_ == nullptr || in_use_ == count_) return false;
    ++in_use_;
    return true;
  }
  void give_back() {
    std::lock_guard lock(mutex_);
    --in_use_;
  }

  const void* owner_ = nullptr;
  size_t count_ = 0;
  std::function<void()> release_;
  std::mutex mutex_;
  size_t in_use_ = 0;
};

struct RunOptions {
  std::chrono::seconds time_limit{60};
  // Fed to adb's standard input (for example a script for `adb shell`).
  std::optional<std::string> input;
  // For lookups that end in a filter such as grep: a run that exits with
  // status 1 and prints nothing on either stream means "no match", and
  // yields the empty text instead of a failure.
  bool empty_on_no_match = false;
  // What the command may keep of its output (both streams together; for a
  // streamed command, of its standard error). Past it the command is ended
  // and its result is a failure.
  size_t output_limit = kDefaultOutputLimit;
  // A stop request ends the command at once (a cancelled job); its result
  // is then "Error: Command stopped".
  std::stop_token stop = {};
  // Work that may run for minutes (a file transfer): it takes a slot of the
  // bridge's long-work budget, never one the pages need.
  bool long_work = false;
  // Slots the caller holds (hold_slots): the command runs in one of them.
  SlotHold* hold = nullptr;
};

// A host command line fixed when the program was built. The constructor is
// consteval and reads every character, so the text has to be a compile-time
// constant: a value from a request, from the device or from any other run
// time source cannot become one, whatever the caller does.
class HostCommandLine {
 public:
  template <size_t N>
  consteval HostCommandLine(const char (&line)[N]) : text_(line, N - 1) {  // NOLINT: implicit
    if (line[N - 1] != '\0') throw "a host command line is a string literal";
    for (size_t i = 0; i + 1 < N; ++i) {
      if (line[i] == '\0') throw "a host command line holds no NUL";
    }
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class DeviceBridge {
 public:
  virtual ~DeviceBridge() = default;

  // Runs `adb` with `args`. Every outcome of the command becomes the
  // result; the one exception is DeviceBusy, when no slot for another adb
  // process frees up within a short wait.
  virtual CommandResult run_adb_command(const Words& args,
                                        const RunOptions& options = {}) = 0;

  // Runs `adb` with `args`, handing its standard output to `consumer` chunk
  // by chunk as it arrives, exactly as produced (line ends untouched), for
  // downloads and long scans that report progress. `consumer` returns false
  // to end the command. On success the result text is empty; failures are
  // those of run_adb_command, plus "Error: Command stopped" when the
  // consumer or options.stop ended it. Throws DeviceBusy as run_adb_command.
  virtual CommandResult run_adb_command_streamed(const Words& args,
                                                 const OutputConsumer& consumer,
                                                 const RunOptions& options = {}) = 0;

  // True when the device adb will talk to is ready and authorised: with
  // ANDROID_SERIAL set, that device; otherwise any attached one.
  virtual bool is_device_connected() = 0;

  // Takes `count` page slots as one, waiting for them together as a single
  // command waits for its slot; throws DeviceBusy when they do not free up
  // within that wait. Commands and presence tests run under the hold never
  // wait for a slot of their own. A closed bridge gives a hold of nothing
  // (its commands then end as stopped). Bridges without slots hold nothing.
  virtual std::unique_ptr<SlotHold> hold_slots(size_t count) {
    (void)count;
    return std::make_unique<SlotHold>();
  }
  // The presence test, run in one of `hold`'s slots.
  virtual bool is_device_connected_under(SlotHold& hold) {
    (void)hold;
    return is_device_connected();
  }

  // Runs a fixed command line through the host shell and returns its trimmed
  // standard output; throws BridgeError carrying standard error on failure
  // (or saying why it was ended: time limit, output limit, stop request).
  virtual std::string run_adb_command_scan(
      HostCommandLine command_line, std::chrono::seconds time_limit = std::chrono::minutes(30),
      std::stop_token stop = {}) = 0;

  // Downloads the device file at `device_path`, handing its bytes to
  // `consumer` piece by piece as the device sends them (nothing is kept on
  // the host); `consumer` returns false to end it. On a long-work slot
  // (options.long_work is implied), bounded by options.time_limit and ended
  // by options.stop. On success the text is empty; failures as for
  // run_adb_command, the device's refusal as kExitStatus with its reason.
  virtual CommandResult pull_streamed(const std::string& device_path, const OutputConsumer& consumer,
                                      const RunOptions& options = {}) {
    (void)device_path, (void)consumer, (void)options;
    return {"Exception: this bridge does not stream transfers", true, FailureKind::kStartFailed};
  }
  // Uploads what `source` yields to `device_path` with permission bits
  // `mode`, into the device while it arrives. Reported as success only once
  // the device has the whole file; a source that ends by throwing leaves no
  // file reported as written (the device drops the partial one).
  virtual CommandResult push_streamed(const std::string& device_path, uint32_t mode,
                                      const InputSource& source, const RunOptions& options = {}) {
    (void)device_path, (void)mode, (void)source, (void)options;
    return {"Exception: this bridge does not stream transfers", true, FailureKind::kStartFailed};
  }
};

}  // namespace adbdeck
