// For tests: a bridge whose "device" is this host's mksh with toybox
// applets first on the search path, the shell and tools Android has. A
// command's words after "shell" are joined with blanks and run by `sh -c`,
// as adbd does; standard input goes to the shell. Results are made as the
// adb bridge makes them, so a failed command is a failed CommandResult, and
// a lookup through grep that matches nothing is a failure unless it is
// marked filtered.
//
// Tools that the host has no form of (dumpsys, pm) are stand-in scripts
// given with tool(); they run in the same shell, first on its search path.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/bridge.h"
#include "device_bridge/command_line.h"
#include "device_bridge/process.h"

namespace adbdeck {

class LocalShellBridge : public DeviceBridge {
 public:
  // Why the bridge cannot run here (mksh or toybox missing), or "".
  static std::string MissingTools() {
    for (const char* p : {"/usr/bin/mksh", "/usr/bin/toybox"})
      if (access(p, X_OK) != 0) return std::string(p) + " is missing";
    return "";
  }

  // The device's tools go to scratch/bin.
  explicit LocalShellBridge(const std::filesystem::path& scratch) : bin_(scratch / "bin") {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_symlink("/usr/bin/mksh", bin_ / "sh");
    for (const char* applet : {"ls", "stat", "find", "du", "wc", "cut", "head", "sort", "md5sum", "file", "rm",
                               "cp", "mv", "mkdir", "cat", "touch", "echo", "grep", "printf"})
      std::filesystem::create_symlink("/usr/bin/toybox", bin_ / applet);
  }

  // A device tool that the host does not have, or a stand-in for one of the
  // applets: `script` is run by the device's shell with the tool's
  // arguments as "$@". An applet's link is removed first, never written
  // through (that would rewrite the host's toybox).
  void tool(const std::string& name, const std::string& script) const {
    std::filesystem::path p = bin_ / name;
    std::filesystem::remove(p);
    std::ofstream(p) << "#!" << (bin_ / "sh").string() << "\n" << script << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }

  CommandResult run_adb_command(const Words& args, const RunOptions& options = {}) override {
    std::string line;
    for (size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
    {
      std::lock_guard lock(mutex_);
      std::string key;
      for (const auto& w : args) key += (key.empty() ? "" : " ") + w;
      calls_.push_back(key);
    }
    if (args.empty() || args[0] != "shell") return {"Error: not a shell command", true};
    ProcessRequest request;
    request.argv = {"/usr/bin/env", "-i", "PATH=" + bin_.string(), "LANG=C.UTF-8",
                    bin_.string() + "/sh", "-c", line};
    request.input = options.input ? options.input : std::optional<std::string>("");
    request.time_limit = options.time_limit;
    request.output_limit = options.output_limit;
    return to_command_result(run_process(request), options.empty_on_no_match, options.output_limit);
  }
  // The whole output in one chunk once the command has ended: enough for
  // tests of what is read, not of how it arrives.
  CommandResult run_adb_command_streamed(const Words& args, const OutputConsumer& consumer,
                                         const RunOptions& options = {}) override {
    CommandResult r = run_adb_command(args, options);
    if (r.failed) return r;
    if (!r.text.empty() && !consumer(r.text)) {
      CommandResult stopped{"Error: Command stopped", true};
      stopped.failure = FailureKind::kStopped;
      return stopped;
    }
    return {"", false};
  }
  bool is_device_connected() override { return true; }
  std::string run_adb_command_scan(HostCommandLine, std::chrono::seconds, std::stop_token) override {
    throw BridgeError("not available");
  }

  // Every command so far, its words joined with blanks.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::filesystem::path bin_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace adbdeck
