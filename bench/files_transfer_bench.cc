// Upload and download of one big file through the service and the
// simulated phone, against bare `adb push` / `adb pull` of the same file,
// paired and repeated: each round runs the service and bare adb (and, with
// --old, an older service build) one after the other, the order turning
// round by round, and the figures are medians over the rounds. The client
// is curl, which reads and writes as browsers do (large reads, the body
// streamed from and to disk). Reported per size: wall time and throughput
// against bare adb, a download's time to its first byte, and the service's
// peak resident memory (VmHWM). Loopback only.
// With --link-rate the phone moves file data no faster than that many MiB
// a second, as over a USB link: the phone, not the host's CPU (which the
// simulated phone shares here), sets the pace, as it does with a real one.
// Usage: files_transfer_bench [--rounds N] [--old PATH] [--link-rate MIB_PER_S] [MiB...]
//        (default 256 1024, 3 rounds, no link limit)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim_phone.h"
#include "support/test_support.h"
#include "bench_support.h"

using adbdeck::bench::median;
using adbdeck::bench::seconds_since;
using adbdeck::bench::status_kb;
using adbdeck::bench::cpu_seconds;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void make_file(const fs::path& p, uint64_t mib) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(7);
  std::string block(1 << 20, '\0');
  for (uint64_t i = 0; i < mib; ++i) {
    for (size_t j = 0; j < block.size(); j += 8) {
      uint64_t v = rng();
      std::memcpy(&block[j], &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Runs a shell line; its standard output.
std::string run(const std::string& line, int* status = nullptr) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int rc = ::pclose(p);
    if (status) *status = rc;
  } else if (status) {
    *status = -1;
  }
  return out;
}

std::string env_prefix(const std::map<std::string, std::string>& env) {
  std::string s;
  for (const auto& [k, v] : env) s += k + "='" + v + "' ";
  return s;
}

struct Figures {
  std::vector<double> up, down, first_byte, up_cpu, down_cpu;
  long hwm_kb = -1;
};

// One service (new or old build) on the phone, driven by curl.
struct Served {
  std::string label;
  adbdeck::testing::ServiceProcess service;
  Served(std::string l, const std::map<std::string, std::string>& env, const std::string& binary)
      : label(std::move(l)), service(env, "", {}, binary) {}
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(service.port()) + path;
  }
  bool upload(const fs::path& source, double* secs) {
    auto t = Clock::now();
    int status = 0;
    std::string code = run("curl -s -o /dev/null -w '%{http_code}' -F destination=/sdcard/Download -F 'file=@" +
                               source.string() + ";filename=served.bin' '" + url("/files/upload") + "'",
                           &status);
    *secs = seconds_since(t);
    return status == 0 && code == "200";
  }
  bool download(const fs::path& to, double* secs, double* first_byte) {
    int status = 0;
    std::string out = run("curl -s -o '" + to.string() + "' -w '%{http_code} %{time_starttransfer} %{time_total}' '" +
                              url("/files/download?path=%2Fsdcard%2FDownload%2Fsource.bin") + "'",
                          &status);
    int code = 0;
    if (std::sscanf(out.c_str(), "%d %lf %lf", &code, first_byte, secs) != 3) return false;
    return status == 0 && code == 200;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is ready, also into a pipe
  int rounds = 3;
  std::string old_binary, link_rate;
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::stoi(argv[++i]));
    else if (a == "--old" && i + 1 < argc) old_binary = argv[++i];
    else if (a == "--link-rate" && i + 1 < argc) link_rate = argv[++i];
    else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) sizes.push_back(std::stoull(a));
    else {
      std::printf("usage: files_transfer_bench [--rounds N] [--old PATH] [--link-rate MIB_PER_S] [MiB...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {256, 1024};
  std::string missing = simdevice::SimPhone::MissingTools();
  if (!missing.empty()) {
    std::printf("skipped: simulated phone: %s\n", missing.c_str());
    return 0;
  }
  if (run("command -v curl").empty()) {
    std::printf("skipped: no curl\n");
    return 0;
  }
  simdevice::SimPhoneOptions o;
  o.profile = simdevice::SimPhone::SourceDir() + "/profiles/minimal";
  if (!link_rate.empty()) o.daemon_args = {"--link-rate", link_rate};
  simdevice::SimPhone phone(o);
  const std::string adb_env = env_prefix(phone.Env());
  fs::path work = fs::temp_directory_path() / ("adbdeck-transfer-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::path on_phone = fs::path(phone.root()) / "storage/emulated/0/Download";

  std::printf("Transfers through the simulated phone, %d rounds each, medians (2 cores shared); link: %s\n", rounds,
              link_rate.empty() ? "no limit (the phone shares the host's CPU)" : (link_rate + " MiB/s").c_str());
  std::printf("%-6s %-18s %9s %9s %8s %9s %9s %8s %10s %9s %13s\n", "MiB", "who", "up s", "up MiB/s", "vs bare",
              "down s", "dn MiB/s", "vs bare", "1st byte s", "VmHWM MiB", "CPU s up/down");
  bool all_same = true;
  for (uint64_t mib : sizes) {
    fs::path source = work / "source.bin";
    make_file(source, mib);
    fs::copy_file(source, on_phone / "source.bin", fs::copy_options::overwrite_existing);
    const double size_mib = static_cast<double>(mib);
    std::vector<std::unique_ptr<Served>> services;
    services.push_back(std::make_unique<Served>("service (streamed)", phone.Env(), ""));
    if (!old_binary.empty()) services.push_back(std::make_unique<Served>("service (old)", phone.Env(), old_binary));
    std::map<std::string, Figures> figures;
    const size_t who_count = services.size() + 1;  // the services, then bare adb
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < who_count; ++k) {
        size_t who = (k + static_cast<size_t>(r)) % who_count;  // the order turns each round
        fs::path got = work / "got.bin";
        if (who == services.size()) {
          auto t = Clock::now();
          int s1 = 0, s2 = 0;
          run(adb_env + "adb push '" + source.string() + "' /sdcard/Download/bare.bin >/dev/null 2>&1", &s1);
          double up = seconds_since(t);
          t = Clock::now();
          run(adb_env + "adb pull /sdcard/Download/source.bin '" + got.string() + "' >/dev/null 2>&1", &s2);
          double down = seconds_since(t);
          if (s1 != 0 || s2 != 0) {
            std::printf("bare adb failed\n");
            return 1;
          }
          figures["bare adb"].up.push_back(up);
          figures["bare adb"].down.push_back(down);
        } else {
          Served& s = *services[who];
          double up = 0, down = 0, first = 0;
          pid_t pid = s.service.pid();
          double cpu0 = cpu_seconds(pid);
          bool up_ok = s.upload(source, &up);
          double cpu1 = cpu_seconds(pid);
          if (!up_ok || !s.download(got, &down, &first)) {
            std::printf("%s: a transfer failed\n", s.label.c_str());
            return 1;
          }
          Figures& f = figures[s.label];
          f.up_cpu.push_back(cpu1 - cpu0);
          f.down_cpu.push_back(cpu_seconds(pid) - cpu1);
          f.up.push_back(up);
          f.down.push_back(down);
          f.first_byte.push_back(first);
        }
        all_same = all_same && fs::file_size(got) == fs::file_size(source) &&
                   run("cmp -s '" + got.string() + "' '" + source.string() + "' && echo same") == "same\n";
        fs::remove(got);
        fs::remove(on_phone / "served.bin");
        fs::remove(on_phone / "bare.bin");
      }
    }
    for (auto& s : services) figures[s->label].hwm_kb = status_kb(s->service.pid(), "VmHWM:");
    const Figures& bare = figures["bare adb"];
    std::vector<std::string> order;
    for (auto& s : services) order.push_back(s->label);
    order.push_back("bare adb");
    // Paired: each round's ratio against the bare run of the same round,
    // then their median.
    auto paired = [](const std::vector<double>& bare_times, const std::vector<double>& times) {
      std::vector<double> ratios;
      for (size_t i = 0; i < times.size() && i < bare_times.size(); ++i) ratios.push_back(bare_times[i] / times[i]);
      return median(ratios);
    };
    for (const auto& who : order) {
      const Figures& f = figures[who];
      double up = median(f.up), down = median(f.down);
      double up_vs = paired(bare.up, f.up), down_vs = paired(bare.down, f.down);
      std::string first = f.first_byte.empty() ? "-" : std::to_string(median(f.first_byte)).substr(0, 5);
      std::string hwm = f.hwm_kb < 0 ? "-" : std::to_string(f.hwm_kb / 1024);
      std::string cpu = f.up_cpu.empty() ? "-"
                                         : std::to_string(median(f.up_cpu)).substr(0, 4) + "/" +
                                               std::to_string(median(f.down_cpu)).substr(0, 4);
      std::printf("%-6llu %-18s %9.2f %9.1f %7.2fx %9.2f %9.1f %7.2fx %10s %9s %13s\n",
                  static_cast<unsigned long long>(mib), who.c_str(), up, size_mib / up, up_vs, down,
                  size_mib / down, down_vs, first.c_str(), hwm.c_str(), cpu.c_str());
    }
    std::printf("       (vs bare: median over the rounds of bare adb's time over this one's in the same round;\n"
                "        above 1 is faster than bare)\n");
    fs::remove(on_phone / "source.bin");
    fs::remove(source);
  }
  std::printf("byte for byte: %s\n", all_same ? "every download equal to the source" : "A DOWNLOAD DIFFERED");
  fs::remove_all(work);
  return all_same ? 0 : 1;
}
