// The simulated-phone fixture itself, with the real device tree, launcher and
// profiles: what the service's integration tests rely on.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim_phone.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using adbdeck::testing::process_runs;

class SimPhoneSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SIMPHONE_SKIP_IF_UNAVAILABLE();
    for (const char* f : {"/device-exec", "/build-root.sh", "/profiles/rooted/device.conf"})
      if (!fs::exists(simdevice::SimPhone::SourceDir() + f))
        GTEST_SKIP() << "device contents not present: " << f;
  }
  simdevice::SimPhoneOptions Options(const char* profile) {
    simdevice::SimPhoneOptions o;
    o.profile = adbdeck::testing::phone_profile(profile);
    return o;
  }
};

TEST_F(SimPhoneSelfTest, ChildProcessesReachThePhoneThroughTheEnvironmentOnly) {
  simdevice::SimPhone phone(Options("rooted"));
  // A plain `adb` started with nothing but Env() talks to the phone, as the
  // service under test will.
  auto r = simdevice::RunProcess({"sh", "-c", "adb shell getprop ro.serialno; adb get-serialno"},
                                 phone.EnvStrings(), "", 60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "SIMROOT001\n" + phone.serial() + "\n");
  // The rooted phone's su is AOSP's: su WHO COMMAND...
  EXPECT_EQ(phone.Adb({"shell", "su 0 id -u"}).out, "0\n");
  EXPECT_EQ(phone.Adb({"shell", "id -u"}).out, "2000\n");

  auto commands = phone.RecordedCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "getprop ro.serialno");
  bool saw_su = false;
  for (auto& r : phone.Recorded()) saw_su |= r.service == "su" && r.command == "id -u";
  EXPECT_TRUE(saw_su);
}

TEST_F(SimPhoneSelfTest, RestartAndStopLeaveNothingRunning) {
  pid_t first, second;
  {
    simdevice::SimPhone phone(Options("minimal"));
    first = phone.daemon_pid();
    const std::string serial = phone.serial();
    const int adb_port = phone.adb_port();
    phone.Restart({"--fault", "unauthorized"});
    second = phone.daemon_pid();
    EXPECT_NE(first, second);
    // The same device to adb: same port, so same serial, same server.
    EXPECT_EQ(phone.serial(), serial);
    EXPECT_EQ(phone.adb_port(), adb_port);
    EXPECT_NE(phone.Adb({"shell", "true"}, "", 20).err.find("unauthorized"), std::string::npos);
    EXPECT_FALSE(process_runs(first)) << "the first daemon survived the restart";
  }
  EXPECT_FALSE(process_runs(second)) << "the daemon survived the fixture";
}

}  // namespace
