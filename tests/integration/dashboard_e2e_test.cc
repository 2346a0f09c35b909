// The dashboard and live usage through the real adb against the simulated
// phone, both in-process (exact values) and through the service executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "device_bridge/root_command.h"
#include "overview/dashboard.h"
#include "service/http_io.h"
#include "sim_phone.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace adbdeck {
namespace {

using testing::ScopedEnv;

const fs::path kTestProfile = fs::path(ADBDECK_SOURCE_DIR) / "tests" / "integration" / "profiles" / "dashboard";

std::unique_ptr<simdevice::SimPhone> start_phone(std::vector<std::string> daemon_args = {}) {
  return testing::start_phone(kTestProfile.string(), std::move(daemon_args));
}

class DashboardThroughAdb : public ::testing::Test {
 protected:
  void SetUp() override { SIMPHONE_SKIP_IF_UNAVAILABLE(); }
};

TEST_F(DashboardThroughAdb, FactsAreTheProfilesAndUsageIsRaw) {
  auto phone = start_phone();
  ScopedEnv env(phone->Env());
  AdbBridge bridge;
  ASSERT_TRUE(bridge.is_device_connected());
  Dashboard d = collect_dashboard(bridge);
  // In kDashboardFacts order.
  EXPECT_EQ(d.facts[0], "Dash Test Phone");
  EXPECT_EQ(d.facts[1], "14");
  EXPECT_EQ(d.facts[2], "Acme Mobile");
  EXPECT_EQ(d.facts[3], "UP1A.231005.007 test-keys");
  // The device's own serial, not adb's name for the transport.
  EXPECT_EQ(d.facts[4], "DASH000001");
  EXPECT_NE(d.facts[4], phone->serial());
  EXPECT_NE(d.facts[5].find("load average: 0.42, 0.33, 0.20"), std::string::npos) << d.facts[5];
  EXPECT_EQ(d.facts[6], "level: 63\n  Capacity level: -1");  // every line with "level"
  EXPECT_EQ(d.facts[7].rfind("Filesystem", 0), 0u) << d.facts[7];
  EXPECT_NE(d.facts[8].find("processor"), std::string::npos);
  EXPECT_EQ(d.facts[9].rfind("MemTotal:", 0), 0u) << d.facts[9];
  EXPECT_EQ(d.facts[10], "Permissive");
  // No su on an unrooted phone: the failure shows in that value alone.
  EXPECT_EQ(d.facts[11].rfind("Error: ", 0), 0u) << d.facts[11];
  EXPECT_NE(d.facts[11].find("su: inaccessible or not found"), std::string::npos) << d.facts[11];
  EXPECT_NE(d.cpu_usage.find("PID"), std::string::npos);
  EXPECT_EQ(d.cpu_usage.back(), '\n');
  EXPECT_NE(d.mem_usage.find("Total RAM:"), std::string::npos);
  // The profile's patch level is last month's, whatever today is: a date.
  EXPECT_EQ(d.facts[12].size(), 10u) << d.facts[12];
  EXPECT_EQ(d.facts[12][4], '-') << d.facts[12];
  // adb joins the words after "shell" with blanks; the device's shell sees
  // the pipe and the double quotes as its own.
  auto recorded = phone->RecordedCommands();
  for (const char* line : {"getprop ro.product.model", "dumpsys battery | grep level",
                           "id -u; su -v </dev/null 2>&1; echo su=$?", "top -n 1 -b", "dumpsys meminfo"})
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), line), recorded.end()) << line;
  // The phone has no su, so the firewall rules are never asked for.
  EXPECT_EQ(recorded.size(), 15u);

  // Side by side gives what one after another gives.
  for (size_t i = 0; i < kDashboardFacts.size(); ++i) {
    if (i == 5) continue;  // uptime moves on between the two runs
    std::string one = kDashboardFacts[i].as_root
                          ? run_as_root(bridge, kDashboardFacts[i].command).result.text
                          : bridge.run_adb_command(fixed_command(kDashboardFacts[i].command)).text;
    auto first = one.find_first_not_of(" \n");
    std::string trimmed =
        first == std::string::npos ? "" : one.substr(first, one.find_last_not_of(" \n") - first + 1);
    EXPECT_EQ(d.facts[i], trimmed) << kDashboardFacts[i].member;
  }
}

TEST_F(DashboardThroughAdb, ServicePagesOnTheSimulatedPhone) {
  auto phone = start_phone();
  ScopedEnv env(phone->Env());
  testing::ServiceProcess service(phone->Env());
  auto http = service.client();
  auto page = http.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Dash Test Phone"), std::string::npos);
  EXPECT_NE(page->body.find("level: 63"), std::string::npos);
  auto usage = http.Get("/system/cpu_memory");
  ASSERT_TRUE(usage);
  ASSERT_EQ(usage->get_header_value("Content-Type"), "application/json");
  Json u = Json::parse(usage->body);
  EXPECT_NE(u["cpu_usage"].get<std::string>().find("PID"), std::string::npos);
  EXPECT_NE(u["mem_usage"].get<std::string>().find("Total RAM:"), std::string::npos);

  // The phone unplugged (its daemon gone, adb's server still up): the
  // device-missing page, on both routes.
  ASSERT_EQ(kill(phone->daemon_pid(), SIGKILL), 0);
  testing::wait_until([] { return !AdbBridge().is_device_connected(); }, 200, std::chrono::milliseconds(25));
  for (auto path : {"/", "/system/cpu_memory"}) {
    auto r = http.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(kDeviceMissingMessage), std::string::npos) << path;
  }
}

// A restarted phone keeps its serial (same port, same adb server), so a
// service started before the restart, with ANDROID_SERIAL naming the phone,
// loses it while it is away and finds it again afterwards.
TEST_F(DashboardThroughAdb, ServiceStartedBeforeARestartFindsThePhoneAgain) {
  auto phone = start_phone();
  const std::string serial = phone->serial();
  ASSERT_FALSE(serial.empty());
  ScopedEnv env(phone->Env());
  testing::ServiceProcess service(phone->Env());
  auto http = service.client();
  auto presence = [&] {
    auto r = http.Get("/system/device_presence");
    return r ? Json::parse(r->body) : Json();
  };
  EXPECT_EQ(presence(), (Json{{"connected", true}, {"android_serial", serial}}));

  phone->Restart({"--fault", "offline"});
  EXPECT_EQ(phone->serial(), serial);
  EXPECT_EQ(presence()["connected"], false);
  EXPECT_FALSE(AdbBridge().is_device_connected());

  phone->Restart({});
  EXPECT_EQ(phone->serial(), serial);
  EXPECT_EQ(presence(), (Json{{"connected", true}, {"android_serial", serial}}));
  EXPECT_TRUE(AdbBridge().is_device_connected());
  auto page = http.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("Dash Test Phone"), std::string::npos);
}

TEST_F(DashboardThroughAdb, UnauthorizedAndOfflinePhonesAreNotConnected) {
  for (const char* fault : {"unauthorized", "offline"}) {
    auto phone = start_phone({"--fault", fault});
    ScopedEnv env(phone->Env());
    EXPECT_FALSE(AdbBridge().is_device_connected()) << fault;
  }
}

// Whether any adb client still runs the given device command.
bool adb_client_running(const std::string& device_command) {
  for (const auto& p : fs::directory_iterator("/proc")) {
    std::ifstream in(p.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.rfind("adb", 0) == 0 && cmdline.find(device_command) != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(DashboardThroughAdb, SlowCommandTimesOutAndLeavesNoAdbBehind) {
  auto phone = start_phone({"--slow", "^getprop ro.build.version.release$=30"});
  ScopedEnv env(phone->Env());
  AdbBridge bridge;
  RunOptions limit;
  limit.time_limit = std::chrono::seconds(2);
  auto start = std::chrono::steady_clock::now();
  CommandResult r = bridge.run_adb_command(fixed_command("shell getprop ro.build.version.release"), limit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.text, "Error: Command timed out");
  EXPECT_TRUE(r.failed);
  std::string words = std::string("shell") + '\0' + "getprop";
  EXPECT_TRUE(testing::wait_until([&] { return !adb_client_running(words); }, 100, std::chrono::milliseconds(20)))
      << "an adb client still runs the slow command";
  // Other commands are not held up by the slow one.
  EXPECT_EQ(bridge.run_adb_command(fixed_command("shell getprop ro.product.model")).text,
            "Dash Test Phone\n");
}

}  // namespace
}  // namespace adbdeck
