// Figures for the dashboard under many clients, through a service binary,
// the real adb and the simulated demo phone (which records every device
// command it runs): C clients in a closed loop on GET / for D seconds each,
// for every C, reporting per run
//  - pages delivered (200) per second, and the answers by status;
//  - device commands the phone ran per delivered page (a single page alone
//    costs the figure printed first);
//  - p50 / p99 latency of delivered pages and of all answers.
// With --against OTHER, runs alternate between --binary and OTHER (an
// older build, say) for every C, and the closing table gives the medians
// of each side. Loopback only; every loop is bounded by D.
// Usage: dashboard_load_bench [--binary PATH] [--against PATH] [--seconds D]
//                             [--clients 1,8,32] [--pairs N]
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "device_bridge/process.h"
#include "sim_phone.h"
#include "support/test_support.h"
#include "bench_support.h"

using adbdeck::bench::median;
using adbdeck::bench::percentile;
using adbdeck::bench::ms_since;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The service binary under test; its request log goes nowhere, since a
// closed loop of clients would flood the figures with it.
using Service = adbdeck::testing::ServiceProcess;

struct RunFigures {
  double pages_per_s = 0;
  long delivered = 0;
  std::map<int, long> statuses;  // 0: no answer
  double commands_per_page = 0;
  size_t commands = 0;
  double p50 = 0, p99 = 0, p50_all = 0, p99_all = 0;
};

RunFigures load(const Service& service, const simdevice::SimPhone& phone, int clients, double seconds) {
  phone.ClearRecord();
  std::mutex mutex;
  std::vector<double> page_ms, all_ms;
  std::map<int, long> statuses;
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      httplib::Client http = service.client();
      http.set_keep_alive(true);
      std::vector<double> mine_pages, mine_all;
      std::map<int, long> mine_statuses;
      while (ms_since(start) < seconds * 1000) {
        auto t = Clock::now();
        auto r = http.Get("/");
        double ms = ms_since(t);
        int status = r ? r->status : 0;
        ++mine_statuses[status];
        mine_all.push_back(ms);
        if (status == 200) mine_pages.push_back(ms);
        if (!r) std::this_thread::sleep_for(10ms);  // a refused connection must not spin
      }
      std::lock_guard lock(mutex);
      page_ms.insert(page_ms.end(), mine_pages.begin(), mine_pages.end());
      all_ms.insert(all_ms.end(), mine_all.begin(), mine_all.end());
      for (auto [s, n] : mine_statuses) statuses[s] += n;
    });
  }
  for (auto& t : threads) t.join();
  double took = ms_since(start) / 1000;
  RunFigures f;
  f.delivered = static_cast<long>(page_ms.size());
  f.pages_per_s = f.delivered / took;
  f.statuses = statuses;
  f.commands = phone.RecordedCommands().size();
  f.commands_per_page = f.delivered ? static_cast<double>(f.commands) / f.delivered : 0;
  f.p50 = percentile(page_ms, 0.5);
  f.p99 = percentile(page_ms, 0.99);
  f.p50_all = percentile(all_ms, 0.5);
  f.p99_all = percentile(all_ms, 0.99);
  return f;
}

std::string statuses_text(const std::map<int, long>& statuses) {
  std::string out;
  for (auto [s, n] : statuses) out += (out.empty() ? "" : " ") + (s ? std::to_string(s) : "none") + "x" + std::to_string(n);
  return out;
}

void print_run(const char* side, int clients, const RunFigures& f) {
  std::printf("  %-3s C=%-2d %6.2f pages/s  %-22s %6.1f cmds/page (%zu)  p50/p99 %6.0f/%6.0f ms  (all %6.0f/%6.0f)\n",
              side, clients, f.pages_per_s, statuses_text(f.statuses).c_str(), f.commands_per_page, f.commands,
              f.p50, f.p99, f.p50_all, f.p99_all);
  std::fflush(stdout);
}

std::vector<int> parse_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::atoi(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = ADBDECK_BIN, against;
  double seconds = 15;
  int pairs = 3;
  std::vector<int> client_counts{1, 8, 32};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--binary") binary = value;
    else if (flag == "--against") against = value;
    else if (flag == "--seconds") seconds = std::clamp(std::atof(value.c_str()), 1.0, 120.0);
    else if (flag == "--clients") client_counts = parse_list(value);
    else if (flag == "--pairs") pairs = std::clamp(std::atoi(value.c_str()), 1, 20);
    else {
      std::fprintf(stderr, "usage: %s [--binary PATH] [--against PATH] [--seconds D] [--clients 1,8,32] [--pairs N]\n", argv[0]);
      return 2;
    }
  }
  if (std::string missing = simdevice::SimPhone::MissingTools(); !missing.empty()) {
    std::fprintf(stderr, "dashboard_load_bench: %s\n", missing.c_str());
    return 1;
  }
  for (int c : client_counts) {
    if (c < 1 || c > 256) {
      std::fprintf(stderr, "dashboard_load_bench: clients between 1 and 256\n");
      return 2;
    }
  }
  unsetenv("ANDROID_SERIAL");
  auto phone = adbdeck::testing::start_phone(adbdeck::testing::phone_profile("demo"));
  auto env = phone->Env();
  env["PATH"] = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";

  struct Side {
    const char* name;
    std::string binary;
    std::unique_ptr<Service> service;
  };
  std::vector<Side> sides;
  sides.push_back({"new", binary, nullptr});
  if (!against.empty()) sides.push_back({"old", against, nullptr});
  for (auto& side : sides) {
    side.service = std::make_unique<Service>(env, "", std::vector<std::string>{}, side.binary, true);
    // One page alone, which also warms the adb server and the phone.
    side.service->client().Get("/");
    phone->ClearRecord();
    auto r = side.service->client().Get("/");
    std::printf("%s (%s): one page alone: status %d, %zu device commands\n", side.name, side.binary.c_str(),
                r ? r->status : 0, phone->RecordedCommands().size());
  }
  std::printf("closed loop on GET /, %.0f s per run, %d run(s) per side and C, sides alternating\n", seconds, pairs);

  // figures[side][clients] = every run's figures
  std::vector<std::map<int, std::vector<RunFigures>>> figures(sides.size());
  for (int clients : client_counts) {
    for (int pair = 0; pair < pairs; ++pair) {
      for (size_t s = 0; s < sides.size(); ++s) {
        // Alternate which side goes first, so neither always runs on a
        // machine the other has just warmed or loaded.
        size_t which = (pair % 2 == 0) ? s : sides.size() - 1 - s;
        RunFigures f = load(*sides[which].service, *phone, clients, seconds);
        print_run(sides[which].name, clients, f);
        figures[which][clients].push_back(f);
        std::this_thread::sleep_for(500ms);  // let the phone settle
      }
    }
  }

  std::printf("\nmedians over %d run(s):\n", pairs);
  std::printf("  side  C   pages/s  200-share  cmds/page   p50 ms   p99 ms  503s/run\n");
  for (int clients : client_counts) {
    for (size_t s = 0; s < sides.size(); ++s) {
      std::vector<double> rate, share, cmds, p50, p99, busy;
      for (const auto& f : figures[s][clients]) {
        long answers = 0;
        for (auto [st, n] : f.statuses) answers += n;
        rate.push_back(f.pages_per_s);
        share.push_back(answers ? 100.0 * f.delivered / answers : 0);
        cmds.push_back(f.commands_per_page);
        p50.push_back(f.p50);
        p99.push_back(f.p99);
        busy.push_back(f.statuses.count(503) ? f.statuses.at(503) : 0);
      }
      std::printf("  %-4s %2d  %8.2f  %8.1f%%  %9.1f  %7.0f  %7.0f  %8.0f\n", sides[s].name, clients, median(rate),
                  median(share), median(cmds), median(p50), median(p99), median(busy));
    }
    if (sides.size() == 2) {
      // Each pair's own ratio: both runs of a pair saw the same machine load.
      std::vector<double> rate_ratio, p50_ratio;
      for (size_t i = 0; i < figures[0][clients].size(); ++i) {
        const RunFigures &a = figures[0][clients][i], &b = figures[1][clients][i];
        if (b.pages_per_s > 0) rate_ratio.push_back(a.pages_per_s / b.pages_per_s);
        if (b.p50 > 0) p50_ratio.push_back(a.p50 / b.p50);
      }
      std::printf("        new/old, median of pairs: pages/s %.2fx, p50 %.2fx\n", median(rate_ratio), median(p50_ratio));
    }
  }
  return 0;
}
