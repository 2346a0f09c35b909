// Figures for the HTTP layer under hostile and heavy clients, against a
// service binary (the current one by default; pass another, such as an
// older build, to compare):
//  - slow headers: N connections trickle one header byte every 3 s while a
//    probe times the live-usage route and a static asset;
//  - load: C clients on the dashboard and live usage for D seconds, with the
//    service's descriptor limit at 1,024 (soft and hard); answers counted by
//    kind;
//  - oversized bodies: memory of the service after 1 GiB PUTs to an unknown
//    path, and after a flood of headers;
//  - a 2 GiB streamed upload to a test route of this benchmark (in its own
//    process): peak resident memory.
// The device is the browser tests' stand-in adb. Loopback only.
// Usage: load_bench [--binary PATH] [--slow N] [--clients C] [--seconds D]
//                   [--only slow|load|oversized|upload]
//        load_bench upload          (the streamed-upload figure alone)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/http_io.h"
#include "service/raw_client.h"
#include "service/test_server.h"
#include "support/test_support.h"
#include "bench_support.h"

using adbdeck::bench::percentile;
using adbdeck::bench::ms_since;
using adbdeck::bench::status_kb;

namespace fs = std::filesystem;
using namespace adbdeck;
using adbdeck::testing::RawClient;
using adbdeck::testing::free_port;
using adbdeck::testing::status_of;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The service binary as a child, with the stand-in adb first on PATH.
class Service {
 public:
  // A descriptor_limit of 0 leaves the child with the limits inherited from this process; a
  // positive one is applied before the exec. The constructor returns only once the service has
  // answered a request, so callers can measure straight away.
  Service(const std::string& binary, long descriptor_limit = 0) : port_(free_port()) {
    std::string path = std::string(ADBDECK_SOURCE_DIR) + "/bench/fake-adb:" +
                       (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    std::string port = std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      if (descriptor_limit > 0) {
        // Soft and hard limit are set together, so an unprivileged service cannot raise its own
        // limit again.
        rlimit lim{static_cast<rlim_t>(descriptor_limit), static_cast<rlim_t>(descriptor_limit)};
        setrlimit(RLIMIT_NOFILE, &lim);
      }
      setenv("PATH", path.c_str(), 1);
      unsetenv("FAKE_ADB_STATE_DIR");
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);  // the request log
      // execl returns only when it fails; _exit then ends the forked copy without running the
      // parent's exit handlers or flushing its stdio buffers a second time.
      execl(binary.c_str(), binary.c_str(), "--port", port.c_str(), "--app-dir",
            ADBDECK_SOURCE_DIR, static_cast<char*>(nullptr));
      _exit(127);
    }
    // Any HTTP answer counts as ready, whatever its status. 500 tries with 10 ms between them give
    // the service at least 5 s to start.
    for (int i = 0; i < 500; ++i) {
      httplib::Client c("127.0.0.1", port_);
      if (c.Get("/static/css/app.css")) return;
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("service did not start: " + binary);
  }
  ~Service() {
    ::kill(pid_, SIGTERM);
    // The service gets about 10 s (1000 waits of 10 ms) to leave after SIGTERM before SIGKILL.
    // Either way it is reaped here, so the next figure does not share the machine with it.
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  httplib::Client client(int timeout_s = 5) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(timeout_s, 0);
    c.set_read_timeout(timeout_s, 0);
    return c;
  }

 private:
  int port_;
  pid_t pid_;
};

// Opens up to the given number of unfinished requests, then for 8 s alternates between feeding
// them and timing three paths over one ordinary client.
void slow_headers(const std::string& binary, int connections) {
  Service service(binary);
  std::vector<RawClient> slow;
  for (int i = 0; i < connections; ++i) {
    try {
      slow.emplace_back(service.port());
      // The blank line that ends the headers is left out, so the request stays incomplete however
      // many bytes follow.
      slow.back().send("GET /system/cpu_memory HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    } catch (const std::exception&) {
      // When a connection cannot be opened the run goes on with those already made; the report
      // prints slow.size(), not the number asked for.
      break;
    }
  }
  std::map<std::string, std::vector<double>> latency;
  std::map<std::string, int> failed;
  auto start = Clock::now();
  // Kept across rounds so that the trickle resumes where it stopped. With 500 connections a round
  // feeds 500 / 12 + 1 = 42 of them, so 12 rounds of 250 ms, about 3 s plus the probe's own time,
  // reach all 500.
  size_t next = 0;
  auto probe = service.client(5);
  while (ms_since(start) < 8000) {
    // One header byte per connection every 3 s.
    for (size_t k = 0; k < slow.size() / 12 + 1; ++k) slow[next++ % slow.size()].send("X");
    // The probes run one after another, each with a 5 s timeout, and the 8 s limit is checked only
    // between rounds, so slow answers make the run longer and the trickle sparser.
    for (auto path : {"/", "/system/cpu_memory", "/static/css/app.css"}) {
      auto t = Clock::now();
      auto r = probe.Get(path);
      if (r && r->status == 200) latency[path].push_back(ms_since(t));
      else ++failed[path];
    }
    std::this_thread::sleep_for(250ms);
  }
  std::printf("  %zu slow-header connections held for 8 s:\n", slow.size());
  for (auto path : {"/", "/system/cpu_memory", "/static/css/app.css"})
    std::printf("    %-20s answered %3zu, failed or >5 s %3d; p50 %7.1f ms, max %7.1f ms\n", path,
                latency[path].size(), failed[path], percentile(latency[path], 0.5),
                percentile(latency[path], 1.0));
}

// Each client thread sends its next request as soon as the last one ends, while this thread
// samples the service's thread count.
void load(const std::string& binary, int clients, int seconds) {
  Service service(binary, 1024);
  std::mutex m;
  std::map<std::string, long> kinds;
  std::vector<double> index_ms;
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      // The long timeout lets a late answer be counted by its kind and time instead of as no
      // answer.
      auto http = service.client(60);
      for (int n = 0; ms_since(start) < seconds * 1000.0; ++n) {
        // Neighbouring clients start on opposite paths and then alternate: client 0 begins with
        // the usage route, client 1 with the dashboard, so both are requested throughout.
        const char* path = (i + n) % 2 ? "/" : "/system/cpu_memory";
        auto t = Clock::now();
        auto r = http.Get(path);
        double took = ms_since(t);
        // The order of the tests matters: the two message texts are looked for before status 200,
        // so a page that carries one of them is not counted as device data.
        std::string kind;
        if (!r) kind = "no answer (connection failed or timed out)";
        else if (r->status == 503) kind = "503 busy, Retry-After";
        else if (r->body.find("Too many open files") != std::string::npos) kind = "\"Too many open files\" in the answer";
        else if (r->body.find(kDeviceMissingMessage) != std::string::npos) kind = "false \"No device connected\"";
        else if (r->status == 200) kind = "200 with device data";
        else kind = "status " + std::to_string(r->status);
        // Taken only after the request is over, so the clients never wait for each other while one
        // is being timed.
        std::lock_guard lock(m);
        ++kinds[kind];
        if (r && r->status == 200 && path[1] == '\0') index_ms.push_back(took);
      }
    });
  }
  long peak_threads = 0;
  while (ms_since(start) < seconds * 1000.0) {
    // The "Threads:" line is a plain count, not kilobytes. Sampling every 200 ms can miss a
    // shorter peak.
    peak_threads = std::max(peak_threads, status_kb(service.pid(), "Threads:"));
    std::this_thread::sleep_for(200ms);
  }
  // After the joins no thread writes to kinds or index_ms, so they are read below without the
  // lock. A request begun before the deadline is still waited for.
  for (auto& t : threads) t.join();
  std::printf("  %d clients for %d s, service descriptor limit 1024 (peak %ld threads):\n", clients,
              seconds, peak_threads);
  for (const auto& [kind, count] : kinds) std::printf("    %7ld  %s\n", count, kind.c_str());
  std::printf("    / answered with device data: p50 %.0f ms, p99 %.0f ms\n", percentile(index_ms, 0.5),
              percentile(index_ms, 0.99));
}

// Both parts use the same service process, so the peak printed after the header flood also covers
// the PUTs before it.
void oversized(const std::string& binary) {
  Service service(binary);
  long before = status_kb(service.pid(), "VmRSS:");
  std::string mib(1 << 20, 'x');
  double sent_mib = 0;
  auto t = Clock::now();
  for (int i = 0; i < 2; ++i) {
    RawClient c(service.port());
    c.send("PUT /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n");
    // 1024 pieces of 1 MiB make up exactly the declared 1073741824 bytes. A failed send ends the
    // loop early, so sent_mib, at most 2048 over both requests, shows how much was taken.
    for (int k = 0; k < 1024 && c.send(mib); ++k) sent_mib += 1;
    c.receive(10s);
  }
  double took = ms_since(t);
  std::this_thread::sleep_for(500ms);
  std::printf("  two 1 GiB PUTs to an unknown path: %.0f MiB taken in %.0f ms; service RSS %ld -> %ld MB "
              "(peak %ld MB)\n",
              sent_mib, took, before / 1024, status_kb(service.pid(), "VmRSS:") / 1024,
              status_kb(service.pid(), "VmHWM:") / 1024);
  RawClient flood(service.port());
  flood.send("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  std::string block;
  // The 1000 lines come to 15,890 bytes, so 4000 blocks would be about 63.6 MB if the connection
  // lasted that long. No blank line is ever sent.
  for (int i = 0; i < 1000; ++i) block += "X-Flood-" + std::to_string(i) + ": 1\r\n";
  double flood_mb = 0;
  for (int k = 0; k < 4000 && flood.send(block); ++k) flood_mb += block.size() / 1e6;
  int status = status_of(flood.receive(5s, "\r\n"));
  flood.close();
  std::this_thread::sleep_for(500ms);
  std::printf("  header flood: %.1f MB of headers sent before the connection broke, answer %d; "
              "service RSS now %ld MB (peak %ld MB)\n",
              flood_mb, status, status_kb(service.pid(), "VmRSS:") / 1024,
              status_kb(service.pid(), "VmHWM:") / 1024);
}

// A test route that writes the streamed body to a file on disk.
int upload_alone() {
  // The process id keeps runs at the same time from writing to one file.
  fs::path target = fs::temp_directory_path() / ("adbdeck-upload-" + std::to_string(getpid()));
  RouteTable routes = {
      {"/upload", {"POST"}, "upload",
       [&target](const Request& req, Response& res, Context&) {
         std::ofstream out(target, std::ios::binary);
         BodyPiece piece;
         uint64_t total = 0;
         // Each piece is written out before the next is asked for, so the handler itself never
         // gathers the whole body in memory.
         while (req.stream->next(piece)) {
           out.write(piece.data.data(), static_cast<std::streamsize>(piece.data.size()));
           total += piece.data.size();
         }
         send_json(res, {{"bytes", total}});
       },
       OnFailure::kJsonError, Answers::kJson, BodyKind::kStreamed},
  };
  ServerOptions options;
  // The limit of 3 GiB leaves room for the 2 GiB body sent below.
  options.max_upload = uint64_t{3} << 30;
  TestServer server(routes, ADBDECK_SOURCE_DIR, {"127.0.0.1", {}, {}}, options);
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is a high-water mark in kilobytes on Linux and never falls, so it is read once
  // before the transfer and again after it.
  long before = ru.ru_maxrss;
  const uint64_t size = uint64_t{2} << 30;
  std::string mib(1 << 20, 'u');
  RawClient c(server.port());
  auto t = Clock::now();
  c.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: " + std::to_string(size) + "\r\n\r\n");
  for (uint64_t sent = 0; sent < size && c.send(mib); sent += mib.size()) {}
  // The route's JSON answer ends in "}", which marks the end of the wait; it is sent only after
  // the last piece has been written.
  std::string answer = c.receive(60s, "}");
  double took = ms_since(t);
  getrusage(RUSAGE_SELF, &ru);
  std::error_code ec;
  // The size is taken from the disk rather than from the answer, and must be read before the file
  // is removed.
  uintmax_t written = fs::file_size(target, ec);
  fs::remove(target, ec);
  std::printf("  2 GiB streamed upload to disk: status %d, %.0f MiB written in %.1f s; "
              "peak RSS of the whole process %ld MB (%ld MB before)\n",
              status_of(answer), written / 1048576.0, took / 1000, ru.ru_maxrss / 1024, before / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = fs::path(ADBDECK_BINARY_DIR) / "adbdeck";
  int slow = 500, clients = 150, seconds = 20;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Acts as a command only where an option could stand: in "--only upload" the word is consumed
    // as the option's value and all the usual set-up still runs.
    if (a == "upload") return upload_alone();
    if (i + 1 >= argc) break;
    if (a == "--binary") binary = argv[++i];
    else if (a == "--slow") slow = std::stoi(argv[++i]);
    else if (a == "--clients") clients = std::stoi(argv[++i]);
    else if (a == "--seconds") seconds = std::stoi(argv[++i]);
    else if (a == "--only") only = argv[++i];
  }
  rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  // Raised to the hard limit because every slow connection takes a descriptor here; a service
  // started without its own limit inherits this one.
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  // Without this, writing to a connection the service has closed could end the benchmark. The
  // loops above expect such a send to fail and then stop.
  signal(SIGPIPE, SIG_IGN);

  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  std::printf("Service: %s\n", binary.c_str());
  if (wanted("slow")) {
    std::printf("Slow headers:\n");
    slow_headers(binary, slow);
  }
  if (wanted("load")) {
    std::printf("Load:\n");
    load(binary, clients, seconds);
  }
  if (wanted("oversized")) {
    std::printf("Oversized requests:\n");
    oversized(binary);
  }
  if (!wanted("upload")) return 0;
  std::printf("Streamed upload (this build's HTTP layer, test route):\n");
  // The child prints through its own buffer, so the headings must be written out first to appear
  // above its figures.
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    // Starts this same executable again with "upload", which leads main straight to upload_alone,
    // so the services and clients of the earlier figures are not part of the measured process.
    execl("/proc/self/exe", argv[0], "upload", static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(child, nullptr, 0);
  return 0;
}
