// What the tests of every folder share: scratch folders, a stand-in `adb`
// program, loopback ports, bounded waiting, the service executable as a
// child process, and the simulated phone behind its private adb server.
//
// Link test_support. The phone's part (the last section) is in
// test_support_phone, which every test registered with PHONE gets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

namespace simdevice {
class SimPhone;
}

namespace adbdeck {
class Child;
}

namespace adbdeck::testing {

// A private folder for one test (or one suite), removed with everything in
// it at the end. Throws when it cannot be made.
class Scratch {
 public:
  explicit Scratch(const std::string& prefix = "adbdeck-test");
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // Writes `content` to NAME in the folder and returns its path.
  std::filesystem::path file(const std::string& name, const std::string& content = "") const;

 private:
  std::filesystem::path dir_;
};

// The whole content of a file, byte for byte; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Its lines, without their line feeds.
std::vector<std::string> read_lines(const std::filesystem::path& path);

// A stand-in for the `adb` program: a shell script named adb, alone in a
// scratch folder of its own, that sees adb's arguments as "$@". A child
// given search_path() as its PATH runs it in place of the real one.
class FakeAdb {
 public:
  explicit FakeAdb(const std::string& body = "exit 1");
  // Replaces the script's body (after "#!/bin/sh").
  void script(const std::string& body) const;
  const std::filesystem::path& dir() const { return scratch_.dir(); }
  std::filesystem::path program() const { return dir() / "adb"; }
  // This process's PATH with the stand-in's folder first.
  std::string search_path() const;

 private:
  Scratch scratch_;
};

// Sets environment variables of this process while it lives (for the
// bridge under test, whose adb inherits them), then puts back what was
// there before.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A loopback port that was free a moment ago.
int free_port();

// Asks `done` up to `attempts` times, `interval` apart, and says whether it
// ever answered true. Bounded, so a test that waits for something that
// never comes fails instead of hanging.
bool wait_until(const std::function<bool()>& done, int attempts = 500,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

// Runs that count up (the first is 1) and are each held until the test
// lets them end: work whose callers must arrive while a run is under way.
// The work calls enter(); the test waits for a run to start and opens it.
class RunGate {
 public:
  // Starts the next run and waits until it is let end; its number.
  int enter() {
    std::unique_lock lock(mutex_);
    int run = ++runs_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ >= run; });
    return run;
  }
  // Lets every run up to `run` end, those not yet started included.
  void open_until(int run) {
    std::lock_guard lock(mutex_);
    open_ = run;
    changed_.notify_all();
  }
  // Waits (boundedly) until `run` has started; false if it never did.
  bool wait_started(int run) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return runs_ >= run; });
  }
  int runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0, open_ = 0;
};

// Whether the process runs: one that has exited and waits for whoever
// adopted it to reap it holds nothing any more and does not count.
bool process_runs(pid_t pid);

// The adbdeck executable as a child process on a free loopback port, with
// the application folder of the source tree. Started and ended through the
// project's child runner; every failure to start throws.
class ServiceProcess {
 public:
  // `env` is added to (and overrides) this process's environment; the
  // constructor returns once the service answers.
  // `binary` replaces the service built here (a benchmark's older build);
  // `quiet` sends its log nowhere (a benchmark's load would flood it).
  explicit ServiceProcess(const std::map<std::string, std::string>& env, const std::string& work_dir = "",
                          const std::vector<std::string>& extra_args = {}, const std::string& binary = "",
                          bool quiet = false);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Asks the service to stop (SIGTERM), killing it if it has not ended
  // within `grace`. Returns its exit status (128 + signal when killed).
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // True when the service ended by itself within `limit` of SIGTERM.
  bool stop_within(std::chrono::milliseconds limit);

  httplib::Client client() const;
  int port() const { return port_; }
  pid_t pid() const;

 private:
  int port_;
  std::unique_ptr<Child> child_;
  int status_ = -1;
};

// ---- The simulated phone (test_support_phone) ------------------------------

// The folder of one of the simulated phone's own profiles ("minimal",
// "demo", "rooted", "default").
std::string phone_profile(const std::string& name);

// A simulated phone with the profile (a folder), behind a private adb
// server, or behind the server of another phone when join_adb_port is that
// phone's adb_port(). Throws when it cannot start.
std::unique_ptr<simdevice::SimPhone> start_phone(const std::string& profile,
                                                 std::vector<std::string> daemon_args = {},
                                                 int join_adb_port = 0);

// The phone that a test suite's tests share: started by the suite's
// SetUpTestSuite, ended by its TearDownTestSuite. Where the phone cannot
// run here start() does nothing, and each test's
// SIMPHONE_SKIP_IF_UNAVAILABLE says why.
class SuitePhone {
 public:
  SuitePhone();
  ~SuitePhone();
  SuitePhone(const SuitePhone&) = delete;
  SuitePhone& operator=(const SuitePhone&) = delete;

  // With `reach_from_here`, this process's adb (the bridge under test)
  // reaches the phone too, until stop().
  void start(const std::string& profile, bool reach_from_here = false);
  void stop();
  simdevice::SimPhone& operator*() const { return *phone_; }
  simdevice::SimPhone* operator->() const { return phone_.get(); }
  simdevice::SimPhone* get() const { return phone_.get(); }

 private:
  std::unique_ptr<simdevice::SimPhone> phone_;
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace adbdeck::testing
