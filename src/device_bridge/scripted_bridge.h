// A bridge for tests and benchmarks: answers adb commands from a script
// instead of a device, and records what it was asked. Put in front of a
// real bridge (pass_through), it records and counts every adb run of the
// code under test while the real one answers.
#pragma once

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
  // Streamed commands hand their scripted output over in pieces this long.
  void set_stream_chunk(size_t bytes) { chunk_ = bytes > 0 ? bytes : 1; }

  CommandResult run_adb_command(const Words& args, const RunOptions& options = {}) override {
    if (auto answer = scripted(args, options)) return *answer;
    return next_->run_adb_command(args, options);
  }
  // The scripted output of a successful answer goes to the consumer in
  // pieces; a consumer that says stop, or a stop request, ends it as the
  // real bridge does.
  CommandResult run_adb_command_streamed(const Words& args, const OutputConsumer& consumer,
                                         const RunOptions& options = {}) override {
    std::optional<CommandResult> scripted_answer = scripted(args, options);
    if (!scripted_answer) return next_->run_adb_command_streamed(args, consumer, options);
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
    if (!scripted_answer) return next_->pull_streamed(device_path, consumer, options);
    return stream_out(std::move(*scripted_answer), consumer, options);
  }
  CommandResult push_streamed(const std::string& device_path, uint32_t mode, const InputSource& source,
                              const RunOptions& options = {}) override {
    Words words{"sync-send", std::to_string(mode), device_path};
    std::optional<CommandResult> scripted_answer = scripted(words, options);
    if (!scripted_answer) return next_->push_streamed(device_path, mode, source, options);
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

  bool is_device_connected() override {
    DeviceBridge* next = nullptr;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back("devices");
      if (!next_) return connected_;
      next = next_;
    }
    return next->is_device_connected();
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

  mutable std::mutex mutex_;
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
