// A bridge for tests and benchmarks: answers adb commands from a script
// instead of a device, and records what it was asked. Put in front of a
// real bridge (pass_through), it records and counts every adb run of the
// code under test while the real one answers.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_bridge/bridge.h"
#include "device_bridge/command_line.h"
#include "device_bridge/device_script.h"

namespace adbdeck {

class ScriptedBridge : public DeviceBridge {
 public:
  // Answers keyed by the argument words joined with single blanks, e.g.
  // "shell getprop ro.product.model" or "shell ls -la '/sdcard/a b'".
  void answer(const std::string& joined_words, CommandResult result) {
    std::lock_guard lock(mutex_);
    answers_[joined_words] = std::move(result);
  }
  void answer(const std::string& joined_words, std::string output) {
    answer(joined_words, CommandResult{std::move(output), false});
  }
  // Plays the device's shell for framed device scripts ("shell sh" with a
  // script on standard input): `answer` gets each section's commands and
  // gives its status and output, which go back framed with the run's token.
  using SectionAnswer = std::function<ScriptSection(const std::string& commands)>;
  void answer_sections(SectionAnswer answer) {
    std::lock_guard lock(mutex_);
    section_answer_ = std::move(answer);
  }
  // What unscripted commands get.
  void otherwise(CommandResult result) { fallback_ = std::move(result); }
  // Unscripted commands, presence tests and the scan go on to `next` (which
  // outlives this bridge), still recorded in calls().
  void pass_through(DeviceBridge& next) {
    std::lock_guard lock(mutex_);
    next_ = &next;
  }
  void set_connected(bool connected) { connected_ = connected; }
  void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  // Page slots, as the real bridge has them, but refused at once instead
  // of after a wait: a command or presence test beyond `slots` running at
  // once, or a hold_slots asking for more than are free, throws DeviceBusy.
  // Streamed commands and the scan are long work and take none.
  void set_slot_limit(size_t slots) {
    std::lock_guard lock(mutex_);
    slot_limit_ = slots;
  }
  // How many page slots were taken at most at one time.
  size_t most_slots_in_use() const {
    std::lock_guard lock(mutex_);
    return most_in_use_;
  }
  // Streamed commands hand their scripted output over in pieces this long.
  void set_stream_chunk(size_t bytes) { chunk_ = bytes > 0 ? bytes : 1; }

  CommandResult run_adb_command(const Words& args, const RunOptions& options = {}) override {
    PageSlot slot(*this, options.long_work ? nullptr : options.hold, !options.long_work);
    if (auto answer = scripted(args, options)) return *answer;
    return next_->run_adb_command(args, passed_on(options));
  }
  // The scripted output of a successful answer goes to the consumer in
  // pieces; a consumer that says stop, or a stop request, ends it as the
  // real bridge does.
  CommandResult run_adb_command_streamed(const Words& args, const OutputConsumer& consumer,
                                         const RunOptions& options = {}) override {
    std::optional<CommandResult> scripted_answer = scripted(args, options);
    if (!scripted_answer) return next_->run_adb_command_streamed(args, consumer, passed_on(options));
    return stream_out(std::move(*scripted_answer), consumer, options);
  }
  // Transfers are scripted as the words {"sync-recv", PATH} and
  // {"sync-send", MODE, PATH}. A download hands the scripted text over in
  // pieces as streamed commands do; an upload reads its source to the end,
  // keeps what it got (pushed()), then gives the scripted answer.
  CommandResult pull_streamed(const std::string& device_path, const OutputConsumer& consumer,
                              const RunOptions& options = {}) override {
    Words words{"sync-recv", device_path};
    std::optional<CommandResult> scripted_answer = scripted(words, options);
    if (!scripted_answer) return next_->pull_streamed(device_path, consumer, passed_on(options));
    return stream_out(std::move(*scripted_answer), consumer, options);
  }
  CommandResult push_streamed(const std::string& device_path, uint32_t mode, const InputSource& source,
                              const RunOptions& options = {}) override {
    Words words{"sync-send", std::to_string(mode), device_path};
    std::optional<CommandResult> scripted_answer = scripted(words, options);
    if (!scripted_answer) return next_->push_streamed(device_path, mode, source, passed_on(options));
    std::string got, piece;
    while (source(piece)) got += piece;
    std::lock_guard lock(mutex_);
    pushed_[device_path] = std::move(got);
    return *scripted_answer;
  }
  // What the latest upload to `device_path` delivered.
  std::string pushed(const std::string& device_path) const {
    std::lock_guard lock(mutex_);
    auto it = pushed_.find(device_path);
    return it == pushed_.end() ? "" : it->second;
  }

  bool is_device_connected() override { return presence(nullptr); }
  bool is_device_connected_under(SlotHold& hold) override { return presence(&hold); }
  // Holds slots of this bridge's limit and, when passing through, of the
  // bridge behind it as well.
  std::unique_ptr<SlotHold> hold_slots(size_t count) override {
    std::unique_lock lock(mutex_);
    holds_.push_back(count);
    if (slot_limit_ && in_use_ + count > *slot_limit_) throw DeviceBusy("scripted slots are full");
    in_use_ += count;
    most_in_use_ = std::max(most_in_use_, in_use_);
    DeviceBridge* next = next_;
    lock.unlock();
    auto hold = std::make_unique<Hold>(this, count, [this, count] {
      std::lock_guard lock(mutex_);
      in_use_ -= count;
    });
    try {
      if (next) hold->inner = next->hold_slots(count);
    } catch (...) {
      hold.reset();
      throw;
    }
    return hold;
  }
  std::string run_adb_command_scan(HostCommandLine command_line, std::chrono::seconds time_limit,
                                   std::stop_token stop) override {
    std::string line(command_line.text());
    std::unique_lock lock(mutex_);
    calls_.push_back("host: " + line);
    auto it = answers_.find("host: " + line);
    if (it == answers_.end() && next_) {
      DeviceBridge* next = next_;
      lock.unlock();
      return next->run_adb_command_scan(command_line, time_limit, std::move(stop));
    }
    if (it == answers_.end() || it->second.failed)
      throw BridgeError(it == answers_.end() ? "unscripted" : it->second.text);
    return it->second.text;
  }

  // The counts asked of hold_slots, in order, refused ones included.
  std::vector<size_t> holds() const {
    std::lock_guard lock(mutex_);
    return holds_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The options of the latest run_adb_command.
  RunOptions last_options() const {
    std::lock_guard lock(mutex_);
    return run_options_.empty() ? RunOptions{} : run_options_.back();
  }
  // The options of every run_adb_command (streamed ones included), in order.
  std::vector<RunOptions> run_options() const {
    std::lock_guard lock(mutex_);
    return run_options_;
  }

 private:
  // Records the run and gives its scripted answer; nothing when the run
  // goes on to the bridge behind this one.
  std::optional<CommandResult> scripted(const Words& args, const RunOptions& options) {
    std::string key;
    for (const auto& w : args) key += (key.empty() ? "" : " ") + w;
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    std::lock_guard lock(mutex_);
    calls_.push_back(key);
    run_options_.push_back(options);
    if (section_answer_ && options.input && args == kScriptOnStdin) return play_script(*options.input);
    auto it = answers_.find(key);
    if (it != answers_.end()) return it->second;
    if (next_) return std::nullopt;
    return fallback_;
  }

  CommandResult play_script(const std::string& script) const {
    constexpr std::string_view kToken = "adbdeck_frame=", kOpen = "{ :\n", kClose = "\n} </dev/null\n";
    size_t at = script.find(kToken) + kToken.size();
    std::string token = script.substr(at, script.find('\n', at) - at), out;
    for (size_t i = 0; (at = script.find(kOpen, at)) != std::string::npos; ++i) {
      at += kOpen.size();
      size_t end = script.find(kClose, at);
      ScriptSection answer = section_answer_(script.substr(at, end - at));
      out += token + " B " + std::to_string(i) + "\n" + answer.text + "\n" + token + " E " +
             std::to_string(i) + " " + std::to_string(answer.status) + "\n";
      at = end;
    }
    return {out, false, FailureKind::kExitStatus, 0};
  }

  CommandResult stream_out(CommandResult answer, const OutputConsumer& consumer, const RunOptions& options) {
    if (answer.failed) return answer;
    for (size_t at = 0; at < answer.text.size(); at += chunk_) {
      if (options.stop.stop_requested() ||
          !consumer(std::string_view(answer.text).substr(at, chunk_))) {
        return {"Error: Command stopped", true, FailureKind::kStopped};
      }
    }
    return {"", false};
  }

  struct Hold : SlotHold {
    using SlotHold::SlotHold;
    std::unique_ptr<SlotHold> inner;  // the held slots of the bridge behind
  };

  // A page slot for one command or presence test while it lives: one of
  // `hold`'s when it has one free, else one of the limit's.
  class PageSlot {
   public:
    PageSlot(ScriptedBridge& bridge, SlotHold* hold, bool counted) : bridge_(bridge), held_(hold, &bridge) {
      if (held_ || !counted) return;
      std::lock_guard lock(bridge_.mutex_);
      if (bridge_.slot_limit_ && bridge_.in_use_ >= *bridge_.slot_limit_) throw DeviceBusy("scripted slots are full");
      ++bridge_.in_use_;
      bridge_.most_in_use_ = std::max(bridge_.most_in_use_, bridge_.in_use_);
      own_ = true;
    }
    ~PageSlot() {
      if (!own_) return;
      std::lock_guard lock(bridge_.mutex_);
      --bridge_.in_use_;
    }
    PageSlot(const PageSlot&) = delete;
    PageSlot& operator=(const PageSlot&) = delete;

   private:
    ScriptedBridge& bridge_;
    SlotHold::Use held_;
    bool own_ = false;
  };

  bool presence(SlotHold* hold) {
    PageSlot slot(*this, hold, true);
    DeviceBridge* next = nullptr;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back("devices");
      if (!next_) return connected_;
      next = next_;
    }
    auto* ours = dynamic_cast<Hold*>(hold);
    if (ours && ours->inner) return next->is_device_connected_under(*ours->inner);
    return next->is_device_connected();
  }

  // The options for the bridge behind: a hold of ours becomes the one it
  // holds for us.
  static RunOptions passed_on(const RunOptions& options) {
    RunOptions out = options;
    if (auto* ours = dynamic_cast<Hold*>(options.hold)) out.hold = ours->inner.get();
    return out;
  }

  mutable std::mutex mutex_;
  std::optional<size_t> slot_limit_;
  size_t in_use_ = 0;
  size_t most_in_use_ = 0;
  std::vector<size_t> holds_;
  std::map<std::string, CommandResult> answers_;
  std::map<std::string, std::string> pushed_;
  CommandResult fallback_{"Error: unscripted command\n", true};
  std::vector<std::string> calls_;
  std::vector<RunOptions> run_options_;
  DeviceBridge* next_ = nullptr;
  SectionAnswer section_answer_;
  bool connected_ = true;
  std::chrono::milliseconds delay_{0};
  size_t chunk_ = 64 * 1024;
};

}  // namespace adbdeck
