// The all-apps sensitive-permission scan on the simulated phone with 200 user
// packages (tests/integration/profiles/apps200): one adb run per package, the
// batched form (a device script per 40 packages), the one-dump form (the
// listing and one full `dumpsys package`), and the route itself over HTTP
// through the service executable (the one-dump form). Each round runs every
// form once, the order rotating from round to round so that no form always
// runs on a warmer or colder machine; the figures are medians. Prints adb
// runs, wall time, speed-up against one-by-one and whether all found the same.
//
//   ./bench/permission_scan_bench [ROUNDS] [PROFILE_DIR]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/permission_audit.h"
#include "device_bridge/adb_bridge.h"
#include "support/test_support.h"
#include "sim_phone.h"
#include "bench_support.h"

using adbdeck::bench::median;

using namespace adbdeck;

namespace {

template <typename F>
double time_ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Form {
  const char* name;
  std::function<nlohmann::json()> run;  // the answer's JSON
  std::vector<double> ms = {};
  size_t adb_runs = 0;
  nlohmann::json answer = {};
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  std::string profile = argc > 2 ? argv[2]
                                 : simdevice::SimPhone::SourceDir() + "/../tests/integration/profiles/apps200";
  std::string missing = simdevice::SimPhone::MissingTools();
  if (!missing.empty()) {
    std::printf("skipped: simulated phone unavailable (%s)\n", missing.c_str());
    return 0;
  }
  simdevice::SimPhoneOptions options;
  options.profile = profile;
  options.launcher = simdevice::SimPhone::SourceDir() + "/device-exec";
  simdevice::SimPhone phone(options);
  for (const auto& [key, value] : phone.Env()) setenv(key.c_str(), value.c_str(), 1);
  AdbBridge bridge;
  bridge.run_adb_command({"shell", "true"});  // adb server and connection warm
  testing::ServiceProcess service(phone.Env());
  httplib::Client http(service.client());
  http.set_read_timeout(std::chrono::seconds(300));
  const size_t users = user_packages(bridge).size();

  std::vector<Form> forms = {
      {"one by one", [&] { return findings_json(dangerous_permissions_one_by_one(bridge)); }},
      {"batched (40 a run)", [&] { return findings_json(dangerous_permissions_batched(bridge)); }},
      {"one dump", [&] { return findings_json(dangerous_permissions(bridge)); }},
      {"route over HTTP", [&] {
         auto r = http.Get("/permissions/dangerous_permissions");
         return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json();
       }},
  };
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < forms.size(); ++k) {
      Form& f = forms[(k + r) % forms.size()];
      phone.ClearRecord();
      f.ms.push_back(time_ms([&] { f.answer = f.run(); }));
      f.adb_runs = phone.RecordedCommands().size();
    }
  }

  bool same = true;
  for (const Form& f : forms) same = same && f.answer == forms[0].answer;
  const double base = median(forms[0].ms);
  std::printf("permission scan, %zu user packages on the simulated phone (%s),\n"
              "median of %d rounds, forms alternating; machine shared with other work\n",
              users, profile.c_str(), rounds);
  std::printf("  %-20s %9s %11s %9s %9s\n", "form", "adb runs", "wall ms", "speed-up", "findings");
  for (const Form& f : forms) {
    std::printf("  %-20s %9zu %11.1f %8.1fx %9zu\n", f.name, f.adb_runs, median(f.ms), base / median(f.ms),
                f.answer.contains("results") ? f.answer["results"].size() : size_t{0});
  }
  std::printf("  identical findings: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
