// Figures for the device bridge under abuse, against fake `adb` scripts:
//  - flood: an adb that never stops writing (`yes`), 10 s time limit: wall
//    time, bytes the call kept, and peak memory of the process (measured in
//    a forked process of its own so nothing else counts);
//  - stop under load: 16 callers each running 3 commands of 20 s in a row
//    (a page's commands, one after another), then the bridge is stopped:
//    time until every caller has returned, and adb processes left.
// Usage: bridge_bench
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_bridge/adb_bridge.h"
#include "support/test_support.h"
#include "bench_support.h"

using adbdeck::bench::seconds_since;

namespace fs = std::filesystem;
using namespace adbdeck;
using Clock = std::chrono::steady_clock;

namespace {

// A fake adb, first on PATH while it lives.
struct FakeAdb {
  explicit FakeAdb(const std::string& body) : adb(body), path({{"PATH", adb.search_path()}}) {}
  adbdeck::testing::FakeAdb adb;
  adbdeck::testing::ScopedEnv path;
  const fs::path dir = adb.dir();
};

bool alive(pid_t pid) { return adbdeck::testing::process_runs(pid); }

// The bridge's way to stop everything: close() where it exists.
template <class Bridge>
void stop_bridge(Bridge& bridge) {
  if constexpr (requires { bridge.close(); }) {
    bridge.close();
  } else {
    bridge.end_all_commands();
  }
}

void flood() {
  FakeAdb fake("exec yes");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    AdbBridge bridge;
    RunOptions options;
    options.time_limit = std::chrono::seconds(10);
    auto start = Clock::now();
    CommandResult r = bridge.run_adb_command({"shell", "yes"}, options);
    double took = seconds_since(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("flood: %.2f s, kept %zu MiB, peak memory %ld MiB, result \"%.60s\"\n", took,
                r.text.size() >> 20, usage.ru_maxrss / 1024, r.failed ? r.text.c_str() : "(output)");
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

void stop_under_load() {
  FakeAdb fake("echo $$ >> \"$(dirname \"$0\")/pids\"; exec sleep 20");
  AdbBridge bridge;
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 3; ++k) bridge.run_adb_command({"shell", "sleep"});
    });
  }
  auto count_lines = [&] {
    std::ifstream in(fake.dir / "pids");
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  for (int i = 0; i < 1000 && count_lines() < 16; ++i) usleep(10000);
  auto start = Clock::now();
  stop_bridge(bridge);
  for (auto& t : callers) t.join();
  double took = seconds_since(start);
  std::ifstream in(fake.dir / "pids");
  pid_t pid;
  int started = 0, left = 0;
  while (in >> pid) {
    ++started;
    left += alive(pid);
  }
  std::printf("stop under load: every caller back after %.2f s; adb started %d, left running %d\n",
              took, started, left);
}

}  // namespace

int main() {
  flood();
  stop_under_load();
}
