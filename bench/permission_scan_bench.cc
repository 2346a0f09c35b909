// The all-apps sensitive-permission scan on the simulated phone with 200 user
// packages: one adb run per package against the batched form. Prints adb
// runs, wall time and whether both found the same.
//
//   ./bench/permission_scan_bench [ROUNDS]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/permission_audit.h"
#include "device_bridge/adb_bridge.h"
#include "sim_phone.h"

namespace fs = std::filesystem;
using namespace adbdeck;

namespace {

constexpr int kUserPackages = 200;

// A profile on top of the test phone: its system packages plus 200 user
// packages, a third of them holding sensitive permissions, dumped in the
// real form (no label or install-location lines).
std::string write_profile(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "device.conf") << "inherit=" << simdevice::SimPhone::SourceDir()
                                     << "/profiles/minimal\n";
  std::ofstream pk(dir / "packages.txt");
  std::ifstream base(simdevice::SimPhone::SourceDir() + "/profiles/minimal/packages.txt");
  for (std::string line; std::getline(base, line);) {
    if (line.starts_with("s|")) pk << line << "\n";
  }
  const char* sensitive[] = {"+android.permission.CAMERA", "android.permission.READ_CONTACTS",
                             "+android.permission.ACCESS_FINE_LOCATION", "android.permission.RECORD_AUDIO"};
  for (int i = 0; i < kUserPackages; ++i) {
    pk << "u|com.bench.app" << i << "|Bench App " << i << "|1." << i << "|" << 100 + i
       << "|android.permission.INTERNET android.permission.WAKE_LOCK";
    if (i % 3 == 0) pk << " " << sensitive[i % 4] << " " << sensitive[(i + 1) % 4];
    pk << "|" << 10100 + i << "\n";
  }
  return dir.string();
}

template <typename F>
double time_ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  std::string missing = simdevice::SimPhone::MissingTools();
  if (!missing.empty()) {
    std::printf("skipped: simulated phone unavailable (%s)\n", missing.c_str());
    return 0;
  }
  fs::path tmp = fs::temp_directory_path() / ("adbdeck-scan-bench-" + std::to_string(getpid()));
  simdevice::SimPhoneOptions options;
  options.profile = write_profile(tmp / "profile");
  options.launcher = simdevice::SimPhone::SourceDir() + "/device-exec";
  {
    simdevice::SimPhone phone(options);
    for (const auto& [key, value] : phone.Env()) setenv(key.c_str(), value.c_str(), 1);
    AdbBridge bridge;
    bridge.run_adb_command({"shell", "true"});  // adb server and connection warm

    std::vector<double> one_ms, batch_ms;
    size_t one_runs = 0, batch_runs = 0;
    std::vector<PackageFinding> one, batched;
    for (int r = 0; r < rounds; ++r) {
      phone.ClearRecord();
      one_ms.push_back(time_ms([&] { one = dangerous_permissions_one_by_one(bridge); }));
      one_runs = phone.RecordedCommands().size();
      phone.ClearRecord();
      batch_ms.push_back(time_ms([&] { batched = dangerous_permissions(bridge); }));
      batch_runs = phone.RecordedCommands().size();
    }
    bool same = findings_json(one) == findings_json(batched);
    std::printf("permission scan, %d user packages on the simulated phone, median of %d rounds\n",
                kUserPackages, rounds);
    std::printf("  %-24s %10s %12s %10s\n", "form", "adb runs", "wall ms", "findings");
    std::printf("  %-24s %10zu %12.1f %10zu\n", "one by one", one_runs, median(one_ms), one.size());
    std::printf("  %-24s %10zu %12.1f %10zu\n", "batched (40 a run)", batch_runs, median(batch_ms),
                batched.size());
    std::printf("  speed-up %.1fx; identical findings: %s\n", median(one_ms) / median(batch_ms),
                same ? "yes" : "NO");
    if (!same) return 1;
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
