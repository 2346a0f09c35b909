/*
 * Starts, restarts and stops a simulated phone through simphone.sh and runs commands against it. A
 * successful start leaves a file of KEY=value lines in the state folder, which Start loads into
 * env_; the serial, port, pid and record path are all looked up there. An empty env_ means the
 * phone is stopped, and Stop and Restart decide by that. RunProcess lies under both the script
 * calls and Adb, and turns a child's outcome into a status or an exception.
 */
#include "sim_phone.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "device_bridge/process.h"

namespace fs = std::filesystem;

namespace simdevice {
namespace {

bool OnPath(const std::string& tool) {
  const char* path = getenv("PATH");
  // Without a PATH the two usual system folders are searched. Empty entries are skipped, so the
  // current folder is not searched through them.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

// A nonzero exit is an ordinary result for the caller to check. Exceptions are kept for runs that
// give no usable result: the program did not start, or its output passed the limit.
AdbResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input, double timeout_seconds) {
  adbdeck::ProcessRequest request;
  request.argv = argv;
  request.env = env;
  if (!input.empty()) request.input = input;
  // Converted to whole milliseconds, with the rest cut off: 0.3 seconds becomes 300, and anything
  // below 0.001 becomes 0.
  request.time_limit = std::chrono::milliseconds(int64_t(timeout_seconds * 1000));
  adbdeck::ProcessOutcome outcome = adbdeck::run_process(request);
  // The name is for error messages; argv[0] must not be touched when argv is empty.
  const std::string name = argv.empty() ? std::string("(nothing)") : argv[0];
  AdbResult r;
  r.out = std::move(outcome.out);
  r.err = std::move(outcome.err);
  switch (outcome.kind) {
    case adbdeck::ProcessOutcome::Kind::kExited:
      r.status = outcome.exit_status;
      return r;
    case adbdeck::ProcessOutcome::Kind::kTimedOut:
    case adbdeck::ProcessOutcome::Kind::kStopped:
      // SIGKILL is 9, so a timeout reads as 137, the number a shell reports for a killed command.
      r.status = 128 + SIGKILL;  // its whole group was killed
      return r;
    case adbdeck::ProcessOutcome::Kind::kOverLimit:
      // Thrown instead of returning the part that was read, which a test could take for the whole
      // output.
      throw std::runtime_error("the output of " + name + " passed the runner's limit");
    case adbdeck::ProcessOutcome::Kind::kNotFound:
    case adbdeck::ProcessOutcome::Kind::kStartFailed:
      break;
  }
  // A command that never ran has no status; saying 0 (or 127) would let a
  // test pass on nothing.
  throw std::runtime_error("cannot run " + name + ": " + outcome.error);
}

std::string SimPhone::SourceDir() { return SIMDEVICE_SOURCE_DIR; }
std::string SimPhone::BinDir() { return SIMDEVICE_BIN_DIR; }

// Names the first thing that is missing, tools before the daemon. An empty string means all were
// found, and SIMPHONE_SKIP_IF_UNAVAILABLE relies on that.
std::string SimPhone::MissingTools() {
  for (const char* tool : {"adb", "bwrap", "mksh"})
    if (!OnPath(tool)) return std::string(tool) + " is not installed";
  if (access((BinDir() + "/simdevice").c_str(), X_OK) != 0) return "the daemon is not built";
  return "";
}

SimPhone::SimPhone(SimPhoneOptions options) : options_(std::move(options)) {
  if (options_.state_dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "simphone-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so it needs this writable
    // string and not a constant.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    state_ = tmpl;
    // Marks the folder for removal at the end. A folder given in the options is created if needed
    // but never deleted here.
    own_state_ = true;
  } else {
    state_ = options_.state_dir;
    fs::create_directories(state_);
  }
  try {
    // A constructor that throws gets no destructor call, so the handler below has to remove the
    // temporary folder itself.
    Start("start", options_.daemon_args);
  } catch (...) {
    if (own_state_) fs::remove_all(state_);
    throw;
  }
}

SimPhone::~SimPhone() {
  // The phone is stopped before its folder is removed, since its device tree lies in there.
  Stop();
  if (own_state_) {
    std::error_code ec;
    // The error_code form reports a failed removal in ec instead of throwing out of a destructor.
    fs::remove_all(state_, ec);
  }
}

std::string SimPhone::Script() const { return SourceDir() + "/harness/simphone.sh"; }

void SimPhone::Start(const std::string& command, const std::vector<std::string>& daemon_args) {
  std::vector<std::string> argv = {Script(), command, "--profile", options_.profile,
                                   "--state", state_, "--daemon", BinDir() + "/simdevice"};
  // An empty option is not passed on at all, which leaves the choice to the script's default.
  if (!options_.build_root.empty()) argv.insert(argv.end(), {"--build-root", options_.build_root});
  if (!options_.launcher.empty()) argv.insert(argv.end(), {"--exec", options_.launcher});
  // Joining another phone's server is a matter for the first start; a restart stays behind the
  // server it already has.
  if (options_.join_adb_port > 0 && command == "start")
    argv.insert(argv.end(), {"--join-server", std::to_string(options_.join_adb_port)});
  argv.insert(argv.end(), daemon_args.begin(), daemon_args.end());
  // Building the device tree is most of a start; a machine busy with other
  // work takes minutes for it.
  AdbResult r = RunProcess(argv, {}, "", 300);
  if (r.status != 0)
    throw std::runtime_error("simulated phone did not start: " + r.err + r.out);
  // Reached only after success. A failed restart therefore keeps the old values, and Stop still
  // sees a phone to stop.
  env_.clear();
  std::ifstream env(state_ + "/env");
  std::string line;
  while (std::getline(env, line)) {
    // Splits at the first "=", so "A=b=c" gives key A and value "b=c". Lines without one are
    // ignored.
    auto eq = line.find('=');
    if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

// The arguments replace those from the options and are not added to them: a fault given at
// construction is gone unless it is passed again.
void SimPhone::Restart(std::vector<std::string> daemon_args) {
  // A stopped phone has no port or server left to keep: it starts anew on
  // its tree.
  if (env_.empty()) {
    std::vector<std::string> args = {"--keep-root"};
    args.insert(args.end(), daemon_args.begin(), daemon_args.end());
    return Start("start", args);
  }
  Start("restart", daemon_args);
}

void SimPhone::Stop() {
  // Makes a second Stop harmless, such as the destructor's after an explicit one. The state folder
  // stays until then, so Restart can still use the tree.
  if (env_.empty()) return;
  RunProcess({Script(), "stop", "--state", state_}, {}, "", 60);
  env_.clear();
}

std::map<std::string, std::string> SimPhone::Env() const {
  std::map<std::string, std::string> env;
  // Only the two variables that adb reads are handed out. Both are absent once the phone is
  // stopped.
  for (const char* key : {"ANDROID_ADB_SERVER_PORT", "ANDROID_SERIAL"}) {
    auto it = env_.find(key);
    if (it != env_.end()) env[key] = it->second;
  }
  return env;
}

std::vector<std::string> SimPhone::EnvStrings() const {
  std::vector<std::string> out;
  for (auto& [k, v] : Env()) out.push_back(k + "=" + v);
  return out;
}

std::string SimPhone::serial() const {
  auto it = env_.find("ANDROID_SERIAL");
  return it == env_.end() ? "" : it->second;
}

int SimPhone::adb_port() const {
  auto it = env_.find("ANDROID_ADB_SERVER_PORT");
  return it == env_.end() ? 0 : std::stoi(it->second);
}

pid_t SimPhone::daemon_pid() const {
  auto it = env_.find("SIMDEVICE_PID");
  // Check for 0 before passing this to kill, where 0 means the caller's whole process group.
  return it == env_.end() ? 0 : pid_t(std::stoi(it->second));
}

AdbResult SimPhone::Adb(const std::vector<std::string>& args, const std::string& input,
                        double timeout_seconds) const {
  std::vector<std::string> argv = {"adb"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, EnvStrings(), input, timeout_seconds);
}

std::vector<RecordedRequest> SimPhone::Recorded() const {
  std::vector<RecordedRequest> out;
  auto it = env_.find("SIMDEVICE_RECORD");
  // After Stop the path is no longer in env_, so the default name in the state folder is used. A
  // file that does not exist gives an empty list.
  std::ifstream in(it == env_.end() ? state_ + "/record.jsonl" : it->second);
  std::string line;
  while (std::getline(in, line)) {
    // The false turns off parse exceptions: a broken line, such as one only half written, yields a
    // value that is not an object and is skipped.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object()) out.push_back({j.value("service", ""), j.value("command", "")});
  }
  return out;
}

std::vector<std::string> SimPhone::RecordedCommands() const {
  std::vector<std::string> out;
  for (auto& r : Recorded())
    if (r.service == "shell" || r.service == "exec") out.push_back(r.command);
  return out;
}

void SimPhone::ClearRecord() const {
  auto it = env_.find("SIMDEVICE_RECORD");
  // Opening with trunc empties the file, and the unnamed stream closes it again at the end of the
  // statement.
  std::ofstream(it == env_.end() ? state_ + "/record.jsonl" : it->second, std::ios::trunc);
}

}  // namespace simdevice
