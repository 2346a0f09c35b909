// Stopping the service under load: it stops taking connections, ends the
// device commands still running, lets handlers finish and exits, leaving no
// adb process behind. The adb here is a stand-in whose commands hang.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace adbdeck::testing {
namespace {

fs::path hanging_adb_dir() {
  fs::path dir = fs::temp_directory_path() / ("adbdeck-hang-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "adb") << "#!/bin/sh\n"
                                "echo $$ >>\"" << (dir / "pids").string() << "\"\n"
                                "if [ \"$1\" = devices ]; then printf 'List of devices attached\\nFAKE1\\tdevice\\n\\n'; exit 0; fi\n"
                                "exec sleep 60\n";
  fs::permissions(dir / "adb", fs::perms::owner_all);
  return dir;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Shutdown, UnderLoadEndsEveryAdbProcessAndExits) {
  fs::path dir = hanging_adb_dir();
  std::string path = dir.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  ServiceProcess service({{"PATH", path}});
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&, i] {
      auto http = service.client();
      http.set_read_timeout(20, 0);
      if (http.Get(i % 2 ? "/" : "/system/cpu_memory")) ++answered;
    });
  }
  // Wait until the commands hang with the bridge's command slots nearly full (it runs at most 32 at once, and
  // presence tests queue for the same slots).
  int started = 0;
  for (int i = 0; i < 1000 && started < 30; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream pids(dir / "pids");
    started = 0;
    for (std::string l; std::getline(pids, l);) ++started;
  }
  // No ASSERT here: the clients must still be joined below.
  EXPECT_GE(started, 30) << "the device commands never started";
  auto start = std::chrono::steady_clock::now();
  bool exited = service.stop_within(10s);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& c : clients) c.join();
  EXPECT_TRUE(exited) << "still running 10 s after SIGTERM";
  std::printf("exit took %.2f s; %d of %zu clients got an answer\n", took, answered.load(),
              clients.size());

  std::ifstream pids(dir / "pids");
  std::vector<pid_t> left;
  for (std::string l; std::getline(pids, l);) {
    pid_t pid = std::stoi(l);
    for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
    if (alive(pid)) left.push_back(pid);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " adb processes outlived the service";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace adbdeck::testing
