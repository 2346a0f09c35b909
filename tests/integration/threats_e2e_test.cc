// The network, scan and log routes through the service executable, the real
// adb and the simulated phone.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim_phone.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace adbdeck {
namespace {

using nlohmann::json;
// Drives the service from outside, over HTTP, and then looks at the phone itself to see whether
// the request had its effect. A test starts a phone, then a service process with that phone's
// environment and the demo lists as working folder, and compares the JSON or HTML it answers. The
// phone has to come first because the service needs its environment at start; being declared
// first, it is also destroyed last. For cancellation, the host's process table shows whether the
// device command is still alive.
const fs::path kSource = ADBDECK_SOURCE_DIR;
// The demo phone's threat lists, as the service reads them from its working folder.
const fs::path kDemoLists = kSource / "simdevice/profiles/demo";

// Takes a whole path because the tests use profiles from two places, their own folder and the
// device tree.
std::unique_ptr<simdevice::SimPhone> start_phone(const fs::path& profile) {
  return testing::start_phone(profile.string());
}

std::string read_proc(pid_t pid, const char* what) {
  // Processes come and go while this reads: a vanished one reads as empty.
  int fd = ::open(("/proc/" + std::to_string(pid) + "/" + what).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  // Files in /proc give no useful size beforehand, so this reads until the end or an error and
  // keeps what came before. Appending by length preserves the NUL bytes that separate the
  // arguments in cmdline.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(fd);
  return text;
}

// Whether the phone is running the scan: a process below its daemon (the
// phone's commands run as host processes in its sandbox) running find over
// the shared storage. The device's sha256sum is toybox's, run inside the
// forked find without a program of its own.
bool scanning_on(const simdevice::SimPhone& phone) {
  // All parents are gathered before any chain is followed, since a child may be listed before its
  // parent.
  std::map<pid_t, pid_t> parent;
  std::vector<pid_t> finds;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    std::string stat = read_proc(pid, "stat");
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // last one is sought. From "900 (a) b) S 850 ..." the rest is "S 850 ...", giving state S and
    // parent 850. The empty text of a vanished process has no parenthesis and is skipped.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
    // The length is given because the constructor would otherwise stop at the first NUL: 4 + 1 +
    // 19 + 1 = 25. The closing NUL makes the folder match as a whole argument, not as the start of
    // a longer path.
    static const std::string kFind("find\0/storage/emulated/0\0", 25);  // argv, NUL-separated
    if (read_proc(pid, "cmdline").rfind(kFind, 0) == 0)
      finds.push_back(pid);
  }
  for (pid_t pid : finds) {
    // Climbs from each find to its ancestors, so that a find started by something else on the host
    // does not count. With find 900 under 850 under daemon 812, p is 850, then 812, a match. A
    // parent missing from the map gives 0 and ends the climb.
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == phone.daemon_pid()) return true;
  }
  return false;
}

class ThreatsThroughTheService : public ::testing::Test {
 protected:
  void SetUp() override { SIMPHONE_SKIP_IF_UNAVAILABLE(); }
  static json get(testing::ServiceProcess& service, const std::string& path) {
    auto r = service.client().Get(path);
    // Thrown because ASSERT macros cannot be used in a function that returns a value; GoogleTest
    // reports the exception as a failure of the test.
    if (!r) throw std::runtime_error("no answer to " + path);
    return json::parse(r->body);
  }
};

TEST_F(ThreatsThroughTheService, NetworkFindsTheListedPeersAndBlocksWhereRootIs) {
  auto phone = start_phone(kSource / "tests/integration/profiles/threats");
  testing::ServiceProcess service(phone->Env(), kDemoLists.string());
  auto http = service.client();

  auto page = http.Get("/network");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("data-count=\"2\""), std::string::npos);
  EXPECT_NE(page->body.find("data-remote-ip=\"185.220.101.47\""), std::string::npos);

  auto report = get(service, "/network/malicious_connections");
  // ASSERT, because the second connection is indexed next.
  ASSERT_EQ(report["count"], 2) << report.dump();
  EXPECT_EQ(report["connections"][1]["remote_ip"], "193.233.48.112");

  auto r = http.Post("/network/block_connection", R"({"ip": "185.220.101.47", "port": 443})",
                     "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body)["message"], "Blocked connections to 185.220.101.47 on port 443");
  // This profile's su takes its command after -c, unlike the AOSP form with the user first.
  auto rules = phone->Adb({"shell", "su -c 'iptables -S INPUT'"}).out;
  EXPECT_NE(rules.find("-A INPUT -s 185.220.101.47/32 -j DROP"), std::string::npos) << rules;
  EXPECT_NE(rules.find("--dport 443 -j DROP"), std::string::npos) << rules;
}

TEST_F(ThreatsThroughTheService, BlockOnAnUnrootedPhoneIsRefused) {
  auto phone = start_phone(kSource / "simdevice/profiles/minimal");
  testing::ServiceProcess service(phone->Env(), kDemoLists.string());
  auto r = service.client().Post("/network/block_connection", R"({"ip": "203.0.113.9"})",
                                 "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  auto body = json::parse(r->body);
  EXPECT_EQ(body["success"], false);
  // A malformed request could be refused too; su's own output in the answer shows that the missing
  // root was the reason.
  EXPECT_NE(body["command_output"].get<std::string>().find("su"), std::string::npos);
}

TEST_F(ThreatsThroughTheService, ScanFindsTheEicarFileAndListsTheClosedFolders) {
  auto phone = start_phone(kSource / "tests/integration/profiles/threats");
  testing::ServiceProcess service(phone->Env(), kDemoLists.string());
  auto r = service.client().Post("/scan/files", "", "text/plain");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto body = json::parse(r->body);
  EXPECT_EQ(body["warning"], "Malicious files detected!");
  // Exactly one hit is expected, and files[0] is read only once that is certain.
  ASSERT_EQ(body["files"].size(), 1u) << body.dump();
  EXPECT_EQ(body["files"][0]["path"], "/storage/emulated/0/Download/eicar_test_file.com");
  std::vector<std::string> skipped;
  for (const auto& s : body["skipped"]) skipped.push_back(s["path"]);
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"/storage/emulated/0/Android/data",
                                               "/storage/emulated/0/Android/obb"}));
  EXPECT_GT(body["files_hashed"].get<int>(), 100);
}

TEST_F(ThreatsThroughTheService, CancellingTheScanJobEndsTheDeviceCommand) {
  auto phone = start_phone(kSource / "tests/integration/profiles/threats");
  // A large file without blocks keeps sha256sum busy for a long while at no
  // cost in disk space.
  auto storage = phone->Adb({"shell", "readlink -f /storage/emulated/0"}).out;
  // Drops the line end that the shell printed, which would otherwise become part of the path.
  storage.erase(storage.find_last_not_of("\r\n") + 1);
  const std::string name = "huge-" + std::to_string(getpid()) + ".bin";
  // The leading slash is cut off because joining an absolute path would discard the phone's root:
  // "/data/media/0" becomes data/media/0 below it.
  fs::path big = fs::path(phone->root()) / storage.substr(1) / "Movies" / name;
  ASSERT_TRUE(fs::is_directory(big.parent_path())) << big;
  std::ofstream(big).close();
  // 64 << 30 is 2^36 bytes, 64 GiB, too large for an int, hence uintmax_t. The file must exist
  // before it can be resized, so it is created empty first.
  fs::resize_file(big, uintmax_t{64} << 30);

  testing::ServiceProcess service(phone->Env(), kDemoLists.string());
  auto http = service.client();
  auto r = http.Post("/scan/start", "", "text/plain");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::string id = json::parse(r->body)["id"];

  const auto every = std::chrono::milliseconds(50);
  bool seen = testing::wait_until([&] { return scanning_on(*phone); }, 600, every);
  // Cancelling before the command runs on the phone would prove nothing about ending it, so the
  // test stops here if it was never seen.
  ASSERT_TRUE(seen) << "the scan never started hashing on the phone: "
                    << get(service, "/scan/status?id=" + id).dump() << "\n"
                    << phone->Adb({"shell", "ls -l /storage/emulated/0/Movies"}).out << big;
  EXPECT_EQ(get(service, "/scan/status?id=" + id)["state"], "running");

  r = http.Post("/scan/cancel", "id=" + id, "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["cancelled"], true);
  json status;
  // Each poll stores its answer in status, so the check below sees the last state even when the
  // wait runs out.
  testing::wait_until([&] { return (status = get(service, "/scan/status?id=" + id))["state"] != "running"; }, 200,
                      every);
  EXPECT_EQ(status["state"], "cancelled");
  // Waited for separately: the job's state says what the service believes, this says whether the
  // phone has really stopped hashing.
  bool ended = testing::wait_until([&] { return !scanning_on(*phone); }, 200, every);
  EXPECT_TRUE(ended) << "the scan still runs on the phone";
}

TEST_F(ThreatsThroughTheService, LogPageScoresTheDemoLog) {
  auto phone = start_phone(kSource / "tests/integration/profiles/threats");
  testing::ServiceProcess service(phone->Env(), kDemoLists.string());
  auto r = service.client().Get("/system/logs");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("id=\"overall-risk\""), std::string::npos);
  // The page must show an analysis and no error block; status 200 alone would not tell the two
  // apart.
  EXPECT_EQ(r->body.find("id=\"log-error\""), std::string::npos);
  EXPECT_NE(r->body.find("class=\"finding\""), std::string::npos);
}

}  // namespace
}  // namespace adbdeck
