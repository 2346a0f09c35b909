// Figures for the service shell and the dashboard:
//  - requests per second of the dashboard page and of the live usage route,
//    served by the real HTTP server over loopback from an instant scripted
//    bridge (so the figure is the service's own cost);
//  - the dashboard's wall time with its device commands run one after
//    another versus side by side, through the real adb against the
//    simulated demo phone. Every command there costs what a real one costs
//    this machine: an adb client process that starts, links and talks to its
//    server, and a device shell that does the work, all on the same cores.
//    (An adb that merely sleeps costs no CPU, so side by side it would look
//    free however many commands ran at once.)
// Usage: service_bench [APP_DIR]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "overview/dashboard.h"
#include "service/test_server.h"
#include "support/test_support.h"
#ifdef ADBDECK_BENCH_PHONE
#include "sim_phone.h"
#include "bench_support.h"

using adbdeck::bench::median;
using adbdeck::bench::seconds_since;
#endif

namespace fs = std::filesystem;
using namespace adbdeck;
using Clock = std::chrono::steady_clock;

namespace {

void requests_per_second(TestServer& server, const char* path, int clients, double duration) {
  std::atomic<long> done{0}, failed{0};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      httplib::Client http = server.client();
      http.set_keep_alive(true);
      while (seconds_since(start) < duration) {
        auto r = http.Get(path);
        if (r && r->status == 200) ++done; else ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  double took = seconds_since(start);
  std::printf("  %-22s %2d clients: %9.0f requests/s (%ld ok, %ld failed)\n", path, clients,
              done / took, done.load(), failed.load());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path app = argc > 1 ? fs::path(argv[1]) : fs::path(ADBDECK_SOURCE_DIR);

  std::printf("HTTP throughput, instant scripted bridge, loopback, keep-alive:\n");
  {
    TestServer server(dashboard_routes(), app);
    for (const auto& fact : kDashboardFacts) {
      std::string key;
      for (const auto& w : fixed_command(fact.command)) key += (key.empty() ? "" : " ") + w;
      server.bridge.answer(key, std::string(fact.member) + " sample value");
    }
    std::string top(4000, 'x'), mem(60000, 'y');  // typical sizes of the two snapshots
    server.bridge.answer("shell top -n 1 -b", top);
    server.bridge.answer("shell dumpsys meminfo", mem);
    for (int clients : {1, 8}) {
      requests_per_second(server, "/", clients, 2.0);
      requests_per_second(server, "/system/cpu_memory", clients, 2.0);
    }
  }

#ifdef ADBDECK_BENCH_PHONE
  std::printf("\nDashboard wall time, real adb and the simulated demo phone (%zu commands):\n",
              kDashboardFacts.size() + 2);
  if (std::string missing = simdevice::SimPhone::MissingTools(); !missing.empty()) {
    std::printf("  skipped: %s\n", missing.c_str());
    return 0;
  }
  unsetenv("ANDROID_SERIAL");
  auto phone = adbdeck::testing::start_phone(adbdeck::testing::phone_profile("demo"));
  std::map<std::string, std::string> env = phone->Env();
  adbdeck::testing::ScopedEnv reach_phone(env);
  AdbBridge bridge;
  collect_dashboard(bridge);  // warms the adb server and the phone
  std::vector<double> sequential, concurrent;
  for (int run = 0; run < 7; ++run) {
    auto t = Clock::now();
    for (const auto& fact : kDashboardFacts) bridge.run_adb_command(fixed_command(fact.command));
    bridge.run_adb_command(fixed_command(kProcessUsageCommand));
    bridge.run_adb_command(fixed_command(kMemoryUsageCommand));
    sequential.push_back(seconds_since(t) * 1000);
    t = Clock::now();
    collect_dashboard(bridge);
    concurrent.push_back(seconds_since(t) * 1000);
  }
  std::printf("  one after another: median %7.1f ms over %zu runs\n", median(sequential), sequential.size());
  std::printf("  side by side:      median %7.1f ms over %zu runs\n", median(concurrent), concurrent.size());
#else
  std::printf("\nDashboard wall time: skipped, built without the simulated phone\n");
#endif
  return 0;
}
