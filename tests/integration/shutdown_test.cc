// Stopping the service under load: it stops taking connections, ends the
// device commands still running, lets handlers finish and exits, leaving no
// adb process behind. The adb here is a stand-in whose commands hang.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace adbdeck::testing {
namespace {

// An adb whose device is attached and whose every other command hangs; each
// run writes its process id to the file pids beside it.
constexpr const char* kHangingAdb =
    "echo $$ >>\"$(dirname \"$0\")/pids\"\n"
    "if [ \"$1\" = devices ]; then printf 'List of devices attached\\nFAKE1\\tdevice\\n\\n'; exit 0; fi\n"
    "exec sleep 60";

TEST(Shutdown, UnderLoadEndsEveryAdbProcessAndExits) {
  FakeAdb adb(kHangingAdb);
  const fs::path dir = adb.dir();
  ServiceProcess service({{"PATH", adb.search_path()}});
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&, i] {
      auto http = service.client();
      http.set_read_timeout(20, 0);
      if (http.Get(i % 2 ? "/" : "/system/cpu_memory")) ++answered;
    });
  }
  // Wait until the commands hang. Concurrent loads of one page share one
  // run, so the twenty clients make one dashboard run (its presence test and
  // 15 commands) and one live-usage run (its presence test and 2 commands),
  // with every other client waiting for the next run.
  size_t started = 0;
  wait_until([&] { return (started = read_lines(dir / "pids").size()) >= 19; }, 1000, 10ms);
  // No ASSERT here: the clients must still be joined below.
  EXPECT_GE(started, 19u) << "the device commands never started";
  auto start = std::chrono::steady_clock::now();
  bool exited = service.stop_within(10s);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& c : clients) c.join();
  EXPECT_TRUE(exited) << "still running 10 s after SIGTERM";
  std::printf("exit took %.2f s; %d of %zu clients got an answer\n", took, answered.load(),
              clients.size());

  std::vector<pid_t> left;
  for (const std::string& line : read_lines(dir / "pids")) {
    pid_t pid = std::stoi(line);
    if (!wait_until([&] { return !process_runs(pid); }, 100, 10ms)) left.push_back(pid);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " adb processes outlived the service";
}

// The diagnostics ask adb for its device listing; an adb server that never
// answers leaves that run hanging. SIGTERM ends it with every other adb run,
// and the service stops at once instead of waiting out the run's limit.
TEST(Shutdown, AHungDeviceListingOfTheDiagnosticsDoesNotHoldTheStop) {
  // The fleet's long listing is empty; the first plain listing (the
  // presence test) says no device is attached either, so the diagnostics go
  // on to their own listing, and that one, like every later one, hangs.
  // Other commands fail at once.
  FakeAdb adb(
      "D=$(dirname \"$0\")\n"
      "echo $$ >>\"$D/pids\"\n"
      "case \" $* \" in\n"
      "  *' devices -l '*) printf 'List of devices attached\\n\\n'; exit 0;;\n"
      "  *' devices '*) ;;\n"
      "  *) exit 1;;\n"
      "esac\n"
      "if mkdir \"$D/listed\" 2>/dev/null; then printf 'List of devices attached\\n\\n'; exit 0; fi\n"
      "echo $$ >>\"$D/hung\"\n"
      "exec sleep 600");
  const fs::path dir = adb.dir();
  ServiceProcess service({{"PATH", adb.search_path()}});
  std::thread client([&] {
    auto http = service.client();
    http.set_read_timeout(20, 0);
    http.Get("/debug_files");  // answered or cut off by the stop: either will do
  });
  bool hanging = wait_until([&] { return !read_lines(dir / "hung").empty(); }, 1000, 10ms);
  // No ASSERT before the client is joined.
  EXPECT_TRUE(hanging) << "the diagnostics never asked adb for its listing";
  bool exited = service.stop_within(10s);
  client.join();
  EXPECT_TRUE(exited) << "still running 10 s after SIGTERM";
  for (const std::string& line : read_lines(dir / "pids")) {
    pid_t pid = std::stoi(line);
    EXPECT_TRUE(wait_until([&] { return !process_runs(pid); }, 100, 10ms))
        << "adb " << pid << " outlived the service";
  }
}

// SIGTERM breaks off an upload that trickles in (it would otherwise hold the
// stop for as long as the client likes), and the next start removes the
// staging a killed run left in the temporary folder, but not a live one.
TEST(Shutdown, UploadsInProgressDoNotHoldTheStopAndStaleStagingGoes) {
  FakeAdb adb(kHangingAdb);
  Scratch scratch("adbdeck-stop-tmp");
  const fs::path tmp = scratch.dir();
  fs::create_directories(tmp / "adbdeck-upload-crashed");
  std::ofstream(tmp / "adbdeck-upload-crashed" / "upload") << "half a file";
  fs::create_directories(tmp / "adbdeck-upload-live");
  int live = ::open((tmp / "adbdeck-upload-live").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);  // as a running upload holds it

  ServiceProcess service({{"PATH", adb.search_path()}, {"TMPDIR", tmp.string()}});
  EXPECT_FALSE(fs::exists(tmp / "adbdeck-upload-crashed"));
  EXPECT_TRUE(fs::exists(tmp / "adbdeck-upload-live"));

  // A multipart upload whose file starts with 8 KiB, then trickles at 10 bytes/s.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(service.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string part = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"slow.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  std::string head = "POST /files/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                     "Content-Length: 100000\r\n\r\n" + part + std::string(8192, 'f');
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::atomic<bool> stopped{false};
  std::thread trickle([&] {
    for (int i = 0; i < 150 && !stopped; ++i) {  // 15 s at most
      if (::send(fd, "0123456789", 1, MSG_NOSIGNAL) <= 0) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  auto staging = [&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(tmp)) n += e.path().filename().string().rfind("adbdeck-upload-", 0) == 0;
    return n - 1;  // without the live one
  };
  // The form parser may hold the first file bytes back; the handler is
  // reading the body either way by now.
  wait_until([&] { return staging() != 0; }, 50, 10ms);
  auto start = std::chrono::steady_clock::now();
  bool exited = service.stop_within(10s);
  auto took = std::chrono::steady_clock::now() - start;
  stopped = true;
  trickle.join();
  ::close(fd);
  EXPECT_TRUE(exited);
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(staging(), 0);
  ::close(live);
}

}  // namespace
}  // namespace adbdeck::testing
