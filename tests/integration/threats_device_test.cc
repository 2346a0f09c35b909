// Network and threat functions on what the simulated phone really prints
// through the real adb: its socket listing, its firewall, its log and the
// scan command over its shared storage.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "device_bridge/root_command.h"
#include "network/block.h"
#include "network/malicious.h"
#include "network/socket_listing.h"
#include "indicators/threat_list.h"
#include "sim_phone.h"
#include "support/test_support.h"
#include "threats/digest_scan.h"
#include "threats/log_analysis.h"

namespace adbdeck {
namespace {

namespace fs = std::filesystem;

// Runs commands on a simulated phone and hands what they print to the parsing, matching and
// verdict functions, so that these are tried on device output and not on prepared text. A fixture
// helper starts a phone from a profile, the command's status and text become a CommandResult or
// ScanRun, and the answer built from it is compared. Where a test changes the firewall, it also
// reads the rules back from the phone. The root-denied test goes through AdbBridge instead, which
// finds its phone by environment variables. Tests start their own phones, so no firewall rule
// carries over from one to another.
const fs::path kSource = ADBDECK_SOURCE_DIR;
const std::string kEicar = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";

class OnThePhone : public ::testing::Test {
 protected:
  void SetUp() override { SIMPHONE_SKIP_IF_UNAVAILABLE(); }
  static std::unique_ptr<simdevice::SimPhone> start(const char* profile) {
    return testing::start_phone(testing::phone_profile(profile));
  }
  // These profiles lie beside the tests, outside the device tree; they start all the same because
  // testing::start_phone names the device tree's launcher explicitly.
  static std::unique_ptr<simdevice::SimPhone> start_test_profile(const char* name) {
    return testing::start_phone((kSource / "tests/integration/profiles" / name).string());
  }
  // On success only standard output is kept. A nonzero status marks the result failed and appends
  // standard error, so the parsers also see why a command failed.
  static CommandResult run(const simdevice::SimPhone& phone, const Words& args) {
    auto r = phone.Adb(args);
    return CommandResult{r.status == 0 ? r.out : r.out + r.err, r.status != 0};
  }
};

TEST_F(OnThePhone, ScanBothFormsFindTheEicarFileAndSkipPrivateFolders) {
  auto phone = start_test_profile("closed-app-dirs");
  auto list = read_entry_set(kSource / kDigestListPath, CommentRule::kLineAsRead);
  for (const char* line : {kScanDeviceLine, kBatchedScanDeviceLine}) {
    auto r = phone->Adb({"shell", line});
    // Status and both streams go in separately; run() would drop standard error whenever the
    // command succeeds.
    ScanReading reading = read_scan_run(ScanRun{r.status, r.out, r.err});
    ASSERT_FALSE(reading.failure) << line << ": " << *reading.failure;
    std::vector<std::string> skipped;
    for (const auto& s : reading.skipped) skipped.push_back(s.path);
    // Sorted because the order in which the device walks its folders is not part of what is
    // checked.
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"/storage/emulated/0/Android/data",
                                                 "/storage/emulated/0/Android/obb"}))
        << line;
    auto answer = scan_verdict(reading, list);
    EXPECT_EQ(answer.status, 200) << line;
    // Equality with a one-element array also fails the test if a second digest matches.
    EXPECT_EQ(answer.body["hashes"], nlohmann::ordered_json::array({kEicar})) << answer.body.dump();
    EXPECT_EQ(answer.body["files"][0]["path"], "/storage/emulated/0/Download/eicar.com");
    EXPECT_GT(answer.body["files_hashed"].get<size_t>(), 1u);
  }
}

TEST_F(OnThePhone, ScanWithoutADeviceFails) {
  auto phone = start("minimal");
  // The phone is stopped but its object kept, so adb is still called with this phone's settings
  // and finds no device behind them.
  phone->Stop();
  auto r = phone->Adb({"shell", kBatchedScanDeviceLine}, "", 30);
  ScanReading reading = read_scan_run(ScanRun{r.status, r.out, r.err});
  ASSERT_TRUE(reading.failure);
  EXPECT_EQ(scan_verdict(reading, {}).status, 500);
}

TEST_F(OnThePhone, DemoSocketsReachTheTwoListedAddresses) {
  auto phone = start("demo");
  auto list = read_entry_set(kSource / "simdevice/profiles/demo/malware/malicious_ips.txt",
                             CommentRule::kTrimmedLine);
  // Must hold before the next statement, which dereferences list.value.
  ASSERT_EQ(list.status, decltype(list)::Status::kRead);
  auto report = match_malicious_connections(run(*phone, fixed_command(kSocketListingCommand)),
                                            *list.value);
  ASSERT_FALSE(report.error) << *report.error;
  std::vector<std::string> ips;
  for (const auto& c : report.connections) ips.push_back(c.remote_ip);
  // Comparing the whole vector fixes the order too, and fails on a third match or a repeated
  // address.
  EXPECT_EQ(ips, (std::vector<std::string>{"185.220.101.47", "193.233.48.112"}));
}

TEST_F(OnThePhone, BlockAppliesTheRuleOnlyWhereRootIs) {
  // std::get throws if the reader refused the request, which fails the test here rather than later
  // with a request that was never valid.
  auto request = std::get<BlockRequest>(read_block_request(
      nlohmann::json::parse(R"({"ip": "203.0.113.77", "port": 443})")));
  {
    // A userdebug build: AOSP's su, which takes the user before the command.
    auto phone = start("rooted");
    RootProbe root = parse_root_probe(run(*phone, fixed_command(kRootProbeCommand)));
    // The route decides how root_command wraps each line for su, so nothing below makes sense with
    // another route.
    ASSERT_EQ(root.route, RootRoute::kAospSu) << root.su_answer;
    auto lines = block_lines(request);
    // The two runs are put together by hand, as there is no bridge here for block_connection:
    // lines[0] drops by address, lines[1] by port, and block_answer judges both results.
    RootRun address{RootRun::Outcome::kRan, root.route, run(*phone, root_command(root.route, lines[0]))};
    RootRun port{RootRun::Outcome::kRan, root.route, run(*phone, root_command(root.route, lines[1]))};
    auto answer = block_answer(request, address, port);
    EXPECT_EQ(answer.status, 200) << address.result.text;
    EXPECT_EQ(answer.body["message"], "Blocked connections to 203.0.113.77 on port 443");
    // The rules are read back from the phone, since the answer alone shows only what the service
    // would report. iptables lists a single host with the suffix /32.
    auto rules = run(*phone, root_command(root.route, "iptables -S INPUT")).text;
    EXPECT_NE(rules.find("-A INPUT -s 203.0.113.77/32 -j DROP"), std::string::npos) << rules;
    EXPECT_NE(rules.find("--dport 443 -j DROP"), std::string::npos) << rules;
  }
  {
    auto phone = start("minimal");  // no su
    RootProbe root = parse_root_probe(run(*phone, fixed_command(kRootProbeCommand)));
    // A phone without su is a valid finding, not a failed probe: failure stays unset and the route
    // is kNone.
    EXPECT_FALSE(root.failure);
    EXPECT_EQ(root.route, RootRoute::kNone);
    EXPECT_NE(root.su_answer.find("su: inaccessible or not found"), std::string::npos) << root.su_answer;
  }
}

// Through the bridge, as the service runs it: a root manager that refuses
// says so, and a shell that is root already needs no su at all.
TEST_F(OnThePhone, BlockSaysWhenRootIsDeniedAndUsesARootShellAsItIs) {
  auto request = std::get<BlockRequest>(read_block_request(
      nlohmann::json::parse(R"({"ip": "203.0.113.78", "port": 8443})")));
  {
    auto phone = start_test_profile("magisk-denied");
    // The bridge takes no environment of its own, so this process's is changed before the bridge
    // is made. The final 1 overwrites existing values, which lets the second block's phone replace
    // the first's.
    for (const auto& [k, v] : phone->Env()) setenv(k.c_str(), v.c_str(), 1);
    AdbBridge bridge;
    // The probe still recognises the kind of su although root is refused; the refusal has to show
    // in block_connection's answer.
    EXPECT_EQ(probe_root(bridge).route, RootRoute::kManagerSu);
    auto answer = block_connection(bridge, request);
    EXPECT_EQ(answer.status, 400) << answer.body.dump();
    EXPECT_EQ(answer.body["success"], false);
    EXPECT_EQ(answer.body["error"], kRootDenied) << answer.body.dump();
  }
  {
    auto phone = start_test_profile("adbd-root");
    for (const auto& [k, v] : phone->Env()) setenv(k.c_str(), v.c_str(), 1);
    AdbBridge bridge;
    EXPECT_EQ(probe_root(bridge).route, RootRoute::kShellIsRoot);
    auto answer = block_connection(bridge, request);
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["message"], "Blocked connections to 203.0.113.78 on port 8443");
    // Listed without su: on this profile the plain shell is already root.
    auto rules = phone->Adb({"shell", "iptables -S INPUT"}).out;
    EXPECT_NE(rules.find("-A INPUT -s 203.0.113.78/32 -j DROP"), std::string::npos) << rules;
    EXPECT_NE(rules.find("--dport 8443 -j DROP"), std::string::npos) << rules;
  }
}

TEST_F(OnThePhone, DemoLogScoresItsThreatSignsNotOrdinaryWords) {
  auto phone = start("demo");
  auto dump = run(*phone, fixed_command(kLogDumpCommand));
  ASSERT_FALSE(dump.failed) << dump.text;
  auto values = log_page_values(dump);
  const auto& a = values.security_analysis;
  EXPECT_GT(a.stats.total_lines, 100);
  EXPECT_GT(a.stats.suspicious_lines, 0);
  // "onResume" contains the letters "su", so a plain search for that word would take this ordinary
  // lifecycle line for a sign of root. The counts above make sure the log was read and something
  // in it was flagged.
  for (const auto& f : a.root_indicators)
    EXPECT_EQ(f.line.find("onResume"), std::string::npos) << f.line;
}

}  // namespace
}  // namespace adbdeck
