// What every benchmark reads the same way: medians and percentiles of its
// runs, elapsed time, and a process's memory and CPU from /proc; and the
// big app folder the listing benches fill on the phone.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace adbdeck::bench {

inline double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The value below which a share `p` (0..1) of the runs fall; 0 for none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The middle run; of an even number, the mean of the two middle ones.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A "Name:  N kB" field of /proc/PID/status (VmRSS, VmHWM); -1 when absent.
inline long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// CPU seconds the process has used, user and system, over all its threads.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(") ");
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stod(f);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One device shell line (built-ins only, so one run) that fills `folder`
// with `total` entries as a game or a messenger fills its folder in shared
// storage: mostly small files, 1 in 40 a folder and 1 in 40 a link (which
// the listing must test for its type).
inline std::string fill_app_folder_line(const std::string& folder, int total) {
  const int dirs = total / 40, files = total - 2 * dirs;
  return "mkdir -p " + folder + " && cd " + folder + " && i=0; while [ $i -lt " + std::to_string(files) +
         " ]; do echo \"photo $i\" > \"IMG_$i.jpg\"; i=$((i+1)); done; i=0; while [ $i -lt " +
         std::to_string(dirs) + " ]; do mkdir \"dir $i\"; ln -s \"IMG_$i.jpg\" \"link $i\"; i=$((i+1)); done";
}

}  // namespace adbdeck::bench
