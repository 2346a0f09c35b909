// A simulated phone for tests: a device daemon plus a private adb server,
// started through simphone.sh. Child processes that are given env() reach
// the phone through plain `adb` with no other setup.
//
//   simdevice::SimPhoneOptions o;
//   o.profile = "simdevice/profiles/minimal";
//   simdevice::SimPhone phone(o);            // throws if it cannot start
//   auto r = phone.Adb({"shell", "getprop", "ro.serialno"});
//   phone.Restart({"--fault", "unauthorized"});
//   phone.RecordedCommands();                // shell command lines received
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace simdevice {

struct SimPhoneOptions {
  std::string profile;                   // profile folder (holds device.conf)
  std::vector<std::string> daemon_args;  // e.g. {"--fault", "offline"}, {"--slow", "^sleepy=5"}
  std::string launcher;                  // --exec; empty: the device's own device-exec
  std::string build_root;                // tree builder; empty: simdevice/build-root.sh
  std::string state_dir;                 // empty: a fresh temporary folder, removed at the end
  // The adb server port of a phone already running: this phone joins it
  // (one server, several phones) instead of starting a private server.
  int join_adb_port = 0;
};

struct AdbResult {
  int status = -1;  // exit status, 128+signal if killed
  std::string out, err;
};

struct RecordedRequest {
  std::string service;  // shell, exec, sync, su
  std::string command;
};

class SimPhone {
 public:
  explicit SimPhone(SimPhoneOptions options);
  ~SimPhone();
  SimPhone(const SimPhone&) = delete;
  SimPhone& operator=(const SimPhone&) = delete;

  // Replaces the daemon with one of other options (the fault or slow
  // rules) on the same device tree, the same port and behind the same adb
  // server: the phone keeps its serial (adb names it 127.0.0.1:PORT), so a
  // process given Env() before the restart finds it again.
  void Restart(std::vector<std::string> daemon_args);
  void Stop();

  // ANDROID_ADB_SERVER_PORT and ANDROID_SERIAL for the process under test.
  std::map<std::string, std::string> Env() const;
  std::vector<std::string> EnvStrings() const;  // "KEY=value"
  std::string serial() const;
  int adb_port() const;
  pid_t daemon_pid() const;
  std::string state_dir() const { return state_; }
  std::string root() const { return state_ + "/root"; }

  // Runs the real adb with Env(); the command is killed after timeout_seconds.
  AdbResult Adb(const std::vector<std::string>& args, const std::string& input = "",
                double timeout_seconds = 60) const;

  std::vector<RecordedRequest> Recorded() const;
  // Command lines of shell and exec requests, in arrival order.
  std::vector<std::string> RecordedCommands() const;
  void ClearRecord() const;

  // Why the simulated phone cannot run here (no adb, no bwrap), or "".
  static std::string MissingTools();
  static std::string SourceDir();
  static std::string BinDir();

 private:
  // `command` is simphone.sh's start or restart.
  void Start(const std::string& command, const std::vector<std::string>& daemon_args);
  std::string Script() const;

  SimPhoneOptions options_;
  std::string state_;
  bool own_state_ = false;
  std::map<std::string, std::string> env_;
};

// Runs argv (no shell) with extra environment and stdin, through the
// project's child runner; the whole process group is killed after
// timeout_seconds (status 137). Throws when the program cannot be started at
// all (not found, no process to be had): a command that never ran has no
// exit status.
AdbResult RunProcess(const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, const std::string& input,
                     double timeout_seconds);

}  // namespace simdevice

// Skips the current test when the phone cannot run on this machine.
#define SIMPHONE_SKIP_IF_UNAVAILABLE()                                   \
  do {                                                                   \
    std::string missing_ = ::simdevice::SimPhone::MissingTools();        \
    if (!missing_.empty()) GTEST_SKIP() << "simulated phone: " << missing_; \
  } while (0)
