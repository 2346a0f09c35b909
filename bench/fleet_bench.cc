// Figures for the fleet listing, through the service executable, the real
// adb and simulated phones:
//  - /devices/list with 8 ready phones on 2 adb servers against the same
//    listing for 1 phone on its own server: runs alternate between the two
//    services, medians and the median of the pairwise ratios; the adb starts
//    of one listing are counted through a wrapper that logs every start;
//  - the same pair again with phones that take their time: each summary
//    command waits DELAY seconds on the phone before it runs, as a real
//    phone's getprop and dumpsys take their own time on the phone's own
//    processor. Simulated phones do their work on this machine's cores, so
//    in the first pair eight phones' shells compete with each other and
//    with the service; the second shows what the listing itself overlaps;
//  - a server that accepts connections and never answers beside one that
//    works: how long /devices/list takes (its limit is 5 s).
// Usage: fleet_bench [RUNS] [DELAY]   (default 15 runs, 0.15 s)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "sim_phone.h"
#include "bench_support.h"

using adbdeck::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::unique_ptr<simdevice::SimPhone> phone(const char* profile, int join = 0,
                                           const std::vector<std::string>& daemon_args = {}) {
  return adbdeck::testing::start_phone(adbdeck::testing::phone_profile(profile), daemon_args, join);
}

std::string server(const simdevice::SimPhone& p) { return "127.0.0.1:" + std::to_string(p.adb_port()); }

size_t lines(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Times one /devices/list; -1 when it fails.
double list_seconds(adbdeck::testing::ServiceProcess& service, size_t* devices = nullptr) {
  auto http = service.client();
  auto start = Clock::now();
  auto r = http.Get("/devices/list");
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!r || r->status != 200) return -1;
  if (devices) *devices = nlohmann::json::parse(r->body)["devices"].size();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const char* delay = argc > 2 ? argv[2] : "0.15";
  if (std::string missing = simdevice::SimPhone::MissingTools(); !missing.empty()) {
    std::fprintf(stderr, "fleet_bench: %s\n", missing.c_str());
    return 1;
  }
  unsetenv("ANDROID_SERIAL");
  // A wrapper first on PATH counts every adb start of the services.
  adbdeck::testing::FakeAdb counter("echo \"$*\" >> \"$(dirname \"$0\")/starts\"\nexec /usr/bin/adb \"$@\"");
  const fs::path log = counter.dir() / "starts";
  const std::string path = counter.search_path();

  // One pair of services, eight phones on two servers and one phone alone,
  // timed in alternating runs; the phones stay up for the silent-server
  // figure (the first server's) when `keep` is set.
  std::unique_ptr<simdevice::SimPhone> kept;
  auto compare = [&](const char* title, const std::vector<std::string>& daemon_args, bool keep) {
    std::printf("%s: starting 9 simulated phones...\n", title);
    std::fflush(stdout);
    const char* profiles[] = {"default", "demo", "minimal", "rooted"};
    std::vector<std::unique_ptr<simdevice::SimPhone>> fleet;
    auto first = phone("default", 0, daemon_args), second = phone("demo", 0, daemon_args);
    for (int i = 0; i < 3; ++i) fleet.push_back(phone(profiles[(i + 1) % 4], first->adb_port(), daemon_args));
    for (int i = 0; i < 3; ++i) fleet.push_back(phone(profiles[(i + 2) % 4], second->adb_port(), daemon_args));
    auto alone = phone("default", 0, daemon_args);

    adbdeck::testing::ServiceProcess eight({{"PATH", path}}, "",
                                           {"--adb-server", server(*first), "--adb-server", server(*second)});
    adbdeck::testing::ServiceProcess one({{"PATH", path}}, "", {"--adb-server", server(*alone)});

    size_t devices_eight = 0, devices_one = 0;
    list_seconds(eight, &devices_eight);  // warm-up, and a check of what is listed
    list_seconds(one, &devices_one);
    std::ofstream(log, std::ios::trunc);
    list_seconds(eight);
    size_t starts_eight = lines(log);
    std::ofstream(log, std::ios::trunc);
    list_seconds(one);
    size_t starts_one = lines(log);

    std::vector<double> a, b, ratio;
    for (int i = 0; i < runs; ++i) {
      double x = list_seconds(eight), y = list_seconds(one);
      if (x < 0 || y < 0) {
        std::fprintf(stderr, "fleet_bench: a listing failed\n");
        std::exit(1);
      }
      a.push_back(x);
      b.push_back(y);
      ratio.push_back(x / y);
    }
    std::printf("/devices/list, %d alternating runs (medians):\n", runs);
    std::printf("  %zu phones on 2 servers: %.3f s, %zu adb starts per listing\n", devices_eight,
                median(a), starts_eight);
    std::printf("  %zu phone  on 1 server:  %.3f s, %zu adb starts per listing\n", devices_one, median(b),
                starts_one);
    std::printf("  ratio (median of pairs): %.2fx (limit 2x)\n", median(ratio));
    if (keep) kept = std::move(first);
  };
  compare("phones working on this machine's cores", {}, true);
  compare(("phones taking " + std::string(delay) + " s of their own per summary").c_str(),
          {"--slow", std::string("getprop ro.product.model=") + delay}, false);
  simdevice::SimPhone* first = kept.get();

  // A server that never answers beside the first one.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("fleet_bench: silent server");
    return 1;
  }
  adbdeck::testing::ServiceProcess silent(
      {{"PATH", path}}, "",
      {"--adb-server", server(*first), "--adb-server", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port))});
  std::vector<double> hung;
  for (int i = 0; i < 3; ++i) hung.push_back(list_seconds(silent));
  std::printf("with a server that never answers: %.3f s (median of 3; limit 5 s + 1 s)\n", median(hung));
  ::close(fd);
  return 0;
}
