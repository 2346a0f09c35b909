/*
 * Runs the diagnostics functions against a bridge with scripted answers and compares the JSON they
 * build. The tests cover present, missing and failed storage probes, a disconnected device, the
 * three outcomes of the device list, and the full bridge report. Answers are keyed by the
 * command's words joined with blanks, so a changed command line no longer finds its answer.
 */
#include "files/diagnostics.h"

#include <gtest/gtest.h>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

// Splits the line as the code under test does, then joins the words with single blanks, the form
// in which the bridge records its calls.
std::string joined(const std::string& line) {
  std::string out;
  for (const auto& w : fixed_command(line)) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(Diagnostics, FileSystemProbes) {
  ScriptedBridge bridge;
  bridge.answer(joined(presence_command("/sdcard")), "/sdcard\n");
  // 300 + 1 + 300 characters, where the middle one takes two bytes. The cut at 500 characters
  // therefore keeps 199 of the last run; a cut at 500 bytes would keep only 198.
  bridge.answer(joined(probe_listing_command("/sdcard")), std::string(300, 'a') + "\xc3\xa9" + std::string(300, 'b'));
  bridge.answer(joined(presence_command("/storage/emulated/0")), "NOT_FOUND\n");
  bridge.answer(joined(presence_command("/mnt/sdcard")), "ls: /mnt/sdcard: No such file or directory\n");
  // A failed probe that holds neither marker counts as present, so this path needs a listing
  // answer too.
  bridge.answer(joined(presence_command("/storage/self/primary")), CommandResult{"Error: Command timed out", true});
  bridge.answer(joined(probe_listing_command("/storage/self/primary")), "total 0\n");
  bridge.answer(joined(presence_command("/data/media/0")), "NOT_FOUND\n");
  bridge.answer("shell df -h", "Filesystem Size\n");
  bridge.answer("shell mount", "rootfs / rootfs ro 0 0\n");
  auto a = debug_file_system(bridge);
  EXPECT_EQ(a["paths"]["/sdcard"]["exists"], true);
  std::string listing = a["paths"]["/sdcard"]["listing"];
  EXPECT_EQ(listing, std::string(300, 'a') + "\xc3\xa9" + std::string(199, 'b'));
  EXPECT_EQ(a["paths"]["/storage/emulated/0"], (nlohmann::ordered_json{{"exists", false}, {"error", "NOT_FOUND\n"}}));
  EXPECT_EQ(a["paths"]["/mnt/sdcard"]["exists"], false);
  EXPECT_EQ(a["paths"]["/storage/self/primary"]["listing"], "total 0\n");
  EXPECT_EQ(a["storage_info"], "Filesystem Size\n");
  EXPECT_EQ(a["mount_info"], "rootfs / rootfs ro 0 0\n");
  EXPECT_EQ(a["device_connected"], true);
  // Index 0 is the connection check, which comes before the first probe.
  EXPECT_EQ(bridge.calls()[1], "shell ls -d \"/sdcard\" 2>/dev/null || echo \"NOT_FOUND\"");
}

TEST(Diagnostics, NoDevice) {
  ScriptedBridge bridge;
  bridge.set_connected(false);
  EXPECT_EQ(debug_file_system(bridge), (nlohmann::ordered_json{{"error", "No device connected"}}));
  // The callback stands in for the device list; its value must appear unchanged under
  // "device_status".
  auto a = debug_files(bridge, [] { return nlohmann::ordered_json{{"output", "List of devices attached\n\n"}}; });
  EXPECT_EQ(a["error"], "No device connected");
  EXPECT_EQ(a["device_status"]["output"], "List of devices attached\n\n");
}

TEST(Diagnostics, DeviceListGoesThroughTheBridge) {
  ScriptedBridge bridge;
  bridge.answer("devices", CommandResult{"List of devices attached\n\n", false, FailureKind::kExitStatus, 0});
  EXPECT_EQ(check_device_status(bridge),
            (nlohmann::ordered_json{{"output", "List of devices attached\n\n"}, {"error", ""}, {"returncode", 0}}));
  EXPECT_EQ(bridge.last_options().time_limit, std::chrono::seconds(30));
  bridge.answer("devices", CommandResult{"Error: cannot connect to daemon\n", true, FailureKind::kExitStatus, 1});
  EXPECT_EQ(check_device_status(bridge),
            (nlohmann::ordered_json{{"output", ""}, {"error", "cannot connect to daemon\n"}, {"returncode", 1}}));
  // Not run to its end (adb missing, hung past its limit, service stopping).
  bridge.answer("devices", CommandResult{kAdbNotFound, true});
  // Without an exit status the answer is a plain JSON string, not an object with "output" and
  // "returncode".
  EXPECT_EQ(check_device_status(bridge), kAdbNotFound);
  EXPECT_EQ(bridge.calls(), (std::vector<std::string>{"devices", "devices", "devices"}));
}

TEST(Diagnostics, BridgeReport) {
  ScriptedBridge bridge;
  bridge.answer("version", "Android Debug Bridge version 1.0.41\n");
  bridge.answer("shell ls /sdcard", "DCIM\nDownload\n");
  bridge.answer("shell df -h",
                "Filesystem Size Used Avail Use% Mounted on\n/dev/fuse 107G 42G 64G 40% /storage/emulated\n");
  auto a = debug_files(bridge, [] { return nlohmann::ordered_json(); });
  EXPECT_EQ(a["device_connected"], true);
  EXPECT_EQ(a["sdcard_exists"], "DCIM\nDownload\n");
  // The volumes come from parsing the scripted df table, so its header and column order matter
  // here.
  EXPECT_EQ(a["storage_info"][0]["mounted"], "/storage/emulated");
  EXPECT_TRUE(a["error"].is_null());
  // The function takes a std::exception reference, yet the trace must name the derived type.
  auto f = diagnostics_failure(std::runtime_error("boom"));
  EXPECT_EQ(f["traceback"], "std::runtime_error: boom");
  EXPECT_EQ(first_characters("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
}

}  // namespace
}  // namespace adbdeck
