// The folder listing over HTTP through the service executable and the
// simulated phone, with what it costs the service process itself:
//  - resident memory (VmRSS) after 16 listings of a 10,000-entry folder;
//  - service CPU (utime + stime from /proc) per listing;
//  - read system calls per listing from /proc/PID/io (syscr), which also
//    holds those of the service's reaped children (the adb clients
//    themselves); the service's own reads are counted apart with
//    `perf record -e syscalls:sys_enter_read --filter 'comm == "adbdeck"'`;
//  - wall time of a listing against a bare `adb shell ls -la` of the same
//    folder, the two alternating;
//  - the folder summary's device commands alone: the three walks of old
//    against the two of today.
// Given a second executable (an older build), the two services run in
// alternating rounds, each round a fresh service, and every figure is the
// median over the rounds. Loopback only.
// Usage: files_listing_service_bench [ROUNDS] [ENTRIES] [OTHER_ADBDECK]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_bridge/process.h"
#include "files/storage.h"
#include "support/test_support.h"
#include "sim_phone.h"
#include "bench_support.h"

using adbdeck::bench::median;
using adbdeck::bench::ms_since;
using adbdeck::bench::status_kb;
using adbdeck::bench::cpu_seconds;

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kListings = 16;

long long read_calls(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("syscr:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

struct Figures {
  std::vector<double> rss_mib, cpu_ms, reads, list_ms, bare_ms, ratio;
};

// One fresh service from `binary`: 16 listings, each after a bare ls.
bool one_round(const std::string& binary, const std::map<std::string, std::string>& env,
               simdevice::SimPhone& phone, const std::string& folder, size_t want_entries, Figures& out) {
  int port = adbdeck::testing::free_port();
  adbdeck::ChildOptions options;
  options.argv = {binary, "--port", std::to_string(port), "--app-dir", ADBDECK_SOURCE_DIR};
  for (const auto& [k, v] : env) options.env.push_back(k + "=" + v);
  options.in = options.out = options.err = adbdeck::ChildOptions::Stream::kNull;
  auto service = adbdeck::Child::start(options);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(300, 0);
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    if (client.Get("/static/")) up = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!up) {
    std::printf("%s did not start\n", binary.c_str());
    return false;
  }
  pid_t pid = service->pid();
  std::printf("  service %d: %s\n", static_cast<int>(pid), binary.c_str());
  std::string target = "/files/list?path=" + folder;
  std::vector<double> list_ms, bare_ms;
  double cpu0 = 1000 * cpu_seconds(pid);
  long long reads0 = read_calls(pid);
  bool ok = true;
  for (int i = 0; i < kListings; ++i) {
    auto t = Clock::now();
    auto bare = phone.Adb({"shell", "ls -la '" + folder + "'"}, "", 300);
    bare_ms.push_back(ms_since(t));
    t = Clock::now();
    auto r = client.Get(target);
    list_ms.push_back(ms_since(t));
    if (bare.status != 0 || !r || r->status != 200 || r->body.size() < want_entries * 100) {
      std::printf("listing failed: %d\n", r ? r->status : -1);
      ok = false;
      break;
    }
  }
  double cpu1 = 1000 * cpu_seconds(pid);
  long long reads1 = read_calls(pid);
  long rss = status_kb(pid, "VmRSS:");
  service->signal_leader(SIGTERM);
  if (!service->wait_exit(Clock::now() + std::chrono::seconds(10))) service->kill();
  service->reap();
  if (!ok) return false;
  out.rss_mib.push_back(rss / 1024.0);
  out.cpu_ms.push_back((cpu1 - cpu0) / kListings);
  out.reads.push_back(static_cast<double>(reads1 - reads0) / kListings);
  out.list_ms.push_back(median(list_ms));
  out.bare_ms.push_back(median(bare_ms));
  out.ratio.push_back(median(list_ms) / median(bare_ms));
  return true;
}

void report(const char* name, const Figures& f) {
  std::printf("%-6s VmRSS after %d listings %7.1f MiB | CPU/listing %6.1f ms | reads/listing (adb children included) %7.0f | "
              "listing %7.1f ms, bare ls -la %7.1f ms, ratio %.2fx  (medians of %zu rounds)\n",
              name, kListings, median(f.rss_mib), median(f.cpu_ms), median(f.reads), median(f.list_ms),
              median(f.bare_ms), median(f.ratio), f.rss_mib.size());
  std::printf("       per round: RSS");
  for (double v : f.rss_mib) std::printf(" %.1f", v);
  std::printf(" | CPU");
  for (double v : f.cpu_ms) std::printf(" %.1f", v);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const int total = argc > 2 ? std::max(40, atoi(argv[2])) : 10000;
  std::string other = argc > 3 ? argv[3] : "";
  if (std::string why = simdevice::SimPhone::MissingTools(); !why.empty()) {
    std::printf("skipped: the simulated phone cannot run here: %s\n", why.c_str());
    return 0;
  }
  simdevice::SimPhoneOptions options;
  options.profile = simdevice::SimPhone::SourceDir() + "/profiles/minimal";
  simdevice::SimPhone phone(options);

  const std::string folder = "/sdcard/Android/media/com.example.bench/files";
  auto made = phone.Adb({"shell", adbdeck::bench::fill_app_folder_line(folder, total)},
      "", 600);
  if (made.status != 0) {
    std::printf("could not fill the folder: %s\n", made.err.c_str());
    return 1;
  }
  std::printf("%d-entry folder, %d listings per fresh service, %d rounds\n", total, kListings, rounds);
  Figures ours, theirs;
  for (int r = 0; r < rounds; ++r) {
    // Alternating, and which goes first alternates too.
    bool other_first = !other.empty() && r % 2 == 1;
    if (other_first && !one_round(other, phone.Env(), phone, folder, total, theirs)) return 1;
    if (!one_round(ADBDECK_BIN, phone.Env(), phone, folder, total, ours)) return 1;
    if (!other.empty() && !other_first && !one_round(other, phone.Env(), phone, folder, total, theirs)) return 1;
  }
  if (!other.empty()) report("other", theirs);
  report("this", ours);

  // The folder summary alone, on the phone: the three walks of old (find
  // -type f, find -type d, du -sh) against today's two (one find for both
  // counts, du), alternating. Both print the same figures.
  std::vector<std::string> sections = adbdeck::directory_info_sections(folder);
  std::string p = "'" + folder + "/'";
  std::string three = "find " + p + " -type f -printf . 2>/dev/null | wc -c\nfind " + p +
                      " -type d -printf . 2>/dev/null | wc -c\ndu -sh " + p + " 2>/dev/null | head -n 1 | cut -f1\n";
  std::string two = sections[0] + "\n" + sections[1] + "\n" + sections[2] + "\n";
  std::vector<double> three_ms, two_ms;
  std::string three_out, two_out;
  for (int i = 0; i < 7; ++i) {
    auto t = Clock::now();
    three_out = phone.Adb({"shell", "sh"}, three, 300).out;
    three_ms.push_back(ms_since(t));
    t = Clock::now();
    two_out = phone.Adb({"shell", "sh"}, two, 300).out;
    two_ms.push_back(ms_since(t));
  }
  std::printf("summary on the phone: three walks %7.1f ms, two walks %7.1f ms (medians of 7)\n", median(three_ms),
              median(two_ms));
  std::printf("  three walks printed: %s", three_out.c_str());
  std::printf("  two walks printed:   %s", two_out.c_str());
  return 0;
}
