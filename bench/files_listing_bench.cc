// Figures for the file manager's folder listing through the real adb and
// the simulated phone:
//  - the whole listing answer (existence probe, listing, type tests and
//    exact sizes, folder summary) of an app's folder in shared storage
//    (10,000 entries unless given), against a bare `adb shell ls -la` of
//    the same folder;
//  - adb runs per listing;
//  - what one adb start costs, and so what asking per entry (one type test
//    and one stat per entry) would cost for the same folder.
// Usage: files_listing_bench [RUNS] [ENTRIES]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "device_bridge/scripted_bridge.h"
#include "files/listing.h"
#include "sim_phone.h"
#include "bench_support.h"

using adbdeck::bench::median;

using namespace adbdeck;
using Clock = std::chrono::steady_clock;

namespace {

template <typename Fn>
std::vector<double> timed(int runs, Fn fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  const int total = argc > 2 ? std::max(40, atoi(argv[2])) : 10000;
  if (std::string why = simdevice::SimPhone::MissingTools(); !why.empty()) {
    std::printf("skipped: the simulated phone cannot run here: %s\n", why.c_str());
    return 0;
  }
  simdevice::SimPhoneOptions options;
  options.profile = simdevice::SimPhone::SourceDir() + "/profiles/minimal";
  simdevice::SimPhone phone(options);
  for (const auto& [k, v] : phone.Env()) setenv(k.c_str(), v.c_str(), 1);

  AdbBridge adb;
  const std::string folder = "/sdcard/Android/media/com.example.bench/files";
  const int links = total / 40, dirs = total / 40, files = total - links - dirs;  // as the line makes them
  auto made = adb.run_adb_command({"shell", adbdeck::bench::fill_app_folder_line(folder, total)},
      {std::chrono::seconds(300), std::nullopt, false});
  if (made.failed) {
    std::printf("could not fill the folder: %s\n", made.text.c_str());
    return 1;
  }

  // Scripts nothing: every run goes on to adb, and is counted.
  ScriptedBridge counting;
  counting.pass_through(adb);
  JsonAnswer first = list_files(counting, folder);
  size_t entries = first.json()["files"].size();
  int runs_per_listing = static_cast<int>(counting.calls().size());
  Words bare = device_shell_command("ls -la " + quote_for_device_shell(folder));
  adb.run_adb_command(bare);

  // Interleaved, so a busy moment of the machine falls on both alike.
  std::vector<double> bare_ms, list_ms;
  for (int i = 0; i < runs; ++i) {
    bare_ms.push_back(timed(1, [&] { adb.run_adb_command(bare); })[0]);
    list_ms.push_back(timed(1, [&] { list_files(counting, folder); })[0]);
  }
  std::sort(bare_ms.begin(), bare_ms.end());
  std::sort(list_ms.begin(), list_ms.end());
  auto one_ms = timed(std::max(runs, 20), [&] {
    adb.run_adb_command(device_shell_command("[ -d '" + folder + "/link 1' ] && echo DIR || echo FILE"));
  });

  std::printf("folder %s: %zu entries listed (status %d)\n", folder.c_str(), entries, first.status);
  std::printf("adb runs per listing (presence check included): %d\n", runs_per_listing);
  std::printf("bare `adb shell ls -la`:   median %8.1f ms  (min %.1f, max %.1f, %d runs)\n",
              median(bare_ms), bare_ms.front(), bare_ms.back(), runs);
  std::printf("whole listing answer:      median %8.1f ms  (min %.1f, max %.1f, %d runs)\n",
              median(list_ms), list_ms.front(), list_ms.back(), runs);
  std::printf("ratio listing / bare ls:   %.2fx (target: at most 2x)\n", median(list_ms) / median(bare_ms));
  std::printf("one adb shell command:     median %8.1f ms\n", median(one_ms));
  std::printf("asking per entry instead (%zu type tests + %d stats): about %.1f s (extrapolated from one adb start, not run)\n", entries - dirs,
              files + links, (entries - dirs + files + links) * median(one_ms) / 1000.0);
  return 0;
}
