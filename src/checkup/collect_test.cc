/*
 * Runs collect_checkup_inputs through a LocalShellBridge, so the collector's own scripts execute
 * in a local shell against scripted tools. SetUp writes those tools before each test, and the
 * tests check what lands in each CheckupInputs field, the step states and the bridge's list of
 * calls. One test makes a full run without the storage scan, the other asks for a stop midway.
 */
#include "checkup/collect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "checkup/test_outputs.h"
#include "device_bridge/command_line.h"
#include "support/local_shell_bridge.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

using testing::Scratch;

namespace fs = std::filesystem;

// A "phone" whose tools are small scripts on the host's mksh, each printing
// what the real one prints (the package dump, the service dumps), some
// failing as a release without them fails.
class CollectOnHostShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, which would otherwise use a null bridge.
    std::string missing = LocalShellBridge::MissingTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    bridge = std::make_unique<LocalShellBridge>(scratch.dir());
    tool("getprop", "echo '[ro.build.version.security_patch]: [2025-12-05]'");
    tool("getenforce", "echo Enforcing");
    tool("id", "echo 2000");
    // $2 is the namespace, as the collector calls `settings list global` and `settings list
    // secure`.
    tool("settings", "[ \"$2\" = secure ] && echo 'enabled_notification_listeners=com.a/.L' || echo 'adb_enabled=1'");
    // An old release's appops has no query-op.
    tool("appops", "echo 'Unknown command: query-op' >&2; exit 255");
    // The dumps go through files, so cat returns them unchanged and no shell quoting is needed;
    // the test compares them whole.
    tool("dumpsys", "case $1 in package) cat " + data("package.txt", checkup_outputs::kPackageDump) +
                        ";; accessibility) cat " + data("a11y.txt", checkup_outputs::kAccessibilityDump) +
                        ";; device_policy) cat " + data("dpm.txt", checkup_outputs::kDevicePolicyDump) + ";; esac");
    tool("ss", "echo 'Netid State Recv-Q Send-Q Local Address:Port Peer Address:Port'");
    tool("logcat", "echo '12-10 21:05:01.100  4321  4400 I Upload  : posting'");
  }
  void tool(const std::string& name, const std::string& body) {
    fs::path p = scratch.dir() / "bin" / name;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(p) << "#!/usr/bin/mksh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string data(const std::string& name, const char* text) {
    return scratch.file(name, text).string();
  }
  // Declared before bridge and so destroyed after it, as the bridge works in this directory.
  Scratch scratch;
  std::unique_ptr<LocalShellBridge> bridge;
};

TEST_F(CollectOnHostShell, OneAdbStartPerStepEachPartInItsPlace) {
  CollectOptions options;
  options.scan_storage = false;
  std::vector<size_t> started;
  options.on_step = [&](size_t step) { started.push_back(step); };
  Collected c = collect_checkup_inputs(*bridge, options);

  EXPECT_EQ(bridge->calls(), std::vector<std::string>(5, "shell sh"));
  // A storage scan that was not asked for is not announced, so index 5 is absent.
  EXPECT_EQ(started, (std::vector<size_t>{0, 1, 2, 3, 4}));
  // Step 0 is "done" although appops failed in it: a step fails when its run fails or a section is
  // missing, not because of one part's exit status.
  EXPECT_EQ(c.step_states, (std::vector<std::string>{"done", "done", "done", "done", "done", "skipped"}));
  const CheckupInputs& in = c.inputs;
  EXPECT_EQ(in.props.text, "[ro.build.version.security_patch]: [2025-12-05]\n");
  EXPECT_EQ(in.selinux.text, "Enforcing\n");
  // With no su found, the probe leaves out its version line.
  EXPECT_EQ(in.root_probe.text, "path=\nuid=2000\n");
  EXPECT_EQ(in.settings_secure.text, "enabled_notification_listeners=com.a/.L\n");
  EXPECT_EQ(in.settings_global.text, "adb_enabled=1\n");
  EXPECT_EQ(in.packages.text, checkup_outputs::kPackageDump);
  EXPECT_EQ(in.accessibility.text, checkup_outputs::kAccessibilityDump);
  EXPECT_EQ(in.device_policy.text, checkup_outputs::kDevicePolicyDump);
  EXPECT_TRUE(in.props.ok() && in.packages.ok() && in.log.ok());
  // The failing part fails alone, and its complaint stays out of its text.
  ASSERT_FALSE(in.install_allowed.ok());
  EXPECT_NE(in.install_allowed.failure->find("status 255"), std::string::npos) << *in.install_allowed.failure;
  EXPECT_EQ(in.install_allowed.text, "");
  EXPECT_EQ(in.storage_failure, "not asked for");
}

TEST_F(CollectOnHostShell, AStopSkipsWhatIsLeft) {
  std::stop_source stop;
  CollectOptions options;
  options.stop = stop.get_token();
  // on_step(1) comes after that step's own stop check, so step 1 still goes to the bridge and step
  // 2 is the first one skipped. How step 1 ends depends on how the bridge takes the stop, so its
  // state is not checked.
  options.on_step = [&](size_t step) {
    if (step == 1) stop.request_stop();
  };
  Collected c = collect_checkup_inputs(*bridge, options);
  EXPECT_EQ(c.step_states[0], "done");
  EXPECT_EQ(c.step_states[2], "skipped");
  EXPECT_EQ(c.step_states[5], "skipped");
  EXPECT_EQ(c.inputs.packages.failure, "stopped");
  // scan_storage keeps its default of true, so the reason is the stop and not "not asked for".
  EXPECT_EQ(c.inputs.storage_failure, "stopped");
  EXPECT_LE(bridge->calls().size(), 2u);
}

}  // namespace
}  // namespace adbdeck
