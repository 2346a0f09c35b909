/*
 * Checks ids, listings and summaries of a real Fleet over scripted bridges, with no adb running.
 * Answers are scripted for each target, where an empty serial means the server itself, and the
 * recorded commands then show what the fleet ran. Commands are matched as their words joined by
 * blanks.
 */
#include "devices/fleet.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "device_bridge/command_line.h"
#include "devices/test_fleet.h"

namespace adbdeck {
namespace {

// The third server is scripted to fail, to show that its error leaves the other two servers'
// devices in place.
const AdbServer kDesk{"127.0.0.1", 5037}, kLab{"lab-2", 5038}, kDown{"127.0.0.1", 5039};

// Joins the summary command's words with single blanks, the form in which the scripted bridge both
// looks up answers and records commands.
std::string summary_key() {
  std::string key;
  for (const auto& w : fixed_command(kSummaryCommand)) key += (key.empty() ? "" : " ") + w;
  return key;
}

// Ids must repeat for equal input and change when only the port or only the last character of the
// serial differs.
TEST(DeviceId, StableOpaqueAndOnePerServerAndSerial) {
  std::string id = device_id("127.0.0.1:5037", "R58M1");
  EXPECT_EQ(id, device_id("127.0.0.1:5037", "R58M1"));
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(id, device_id("127.0.0.1:5038", "R58M1"));
  EXPECT_NE(id, device_id("127.0.0.1:5037", "R58M2"));
  // The boundary between server and serial counts.
  EXPECT_NE(device_id("a:1", "2b"), device_id("a:12", "b"));
}

TEST(Fleet, ListsEveryConfiguredServerAndSummarisesOnlyReadyDevices) {
  ScriptedFleet bridges;
  bridges.at({kDesk, ""}).answer("devices -l",
                                 "List of devices attached\n"
                                 "R58M1                  device usb:1-1 product:panther model:Pixel_7 device:panther transport_id:1\n"
                                 "0A1B2C                 unauthorized usb:1-2 transport_id:2\n");
  bridges.at({kLab, ""}).answer("devices -l",
                                "List of devices attached\n"
                                "10.0.0.7:5555          offline transport_id:3\n");
  // Answers whatever this server is asked with a failure. The leading "Error: " is expected to be
  // gone from the reported text.
  bridges.at({kDown, ""}).otherwise(
      {"Error: cannot connect to daemon at tcp:127.0.0.1:5039: Connection refused\n", true});
  std::string d = kSummaryDivider;
  // Four parts between dividers: model, Android version, battery and storage. The expected 64 and
  // 41 come from "level: 64" and from the "41%" of the /data line.
  bridges.at({kDesk, "R58M1"}).answer(
      summary_key(), "Pixel 7\n" + d + "\n14\n" + d + "\n  level: 64\n" + d +
                         "\nFilesystem 1K-blocks Used Available Use% Mounted on\n/dev/dm-5 100 41 59 41% /data\n");

  Fleet fleet(bridges, {kDesk, kLab, kDown});
  nlohmann::json j = fleet.list_with_summaries();
  EXPECT_EQ(j["servers"], nlohmann::json::parse(R"([
      {"server": "127.0.0.1:5037", "error": null},
      {"server": "lab-2:5038", "error": null},
      {"server": "127.0.0.1:5039", "error": "cannot connect to daemon at tcp:127.0.0.1:5039: Connection refused"}])"));
  nlohmann::json want = nlohmann::json::parse(R"([
      {"server": "127.0.0.1:5037", "serial": "R58M1", "state": "device", "model": "Pixel 7",
       "android_version": "14", "battery_level": 64, "storage_used_percent": 41},
      {"server": "127.0.0.1:5037", "serial": "0A1B2C", "state": "unauthorized", "model": null,
       "android_version": null, "battery_level": null, "storage_used_percent": null},
      {"server": "lab-2:5038", "serial": "10.0.0.7:5555", "state": "offline", "model": null,
       "android_version": null, "battery_level": null, "storage_used_percent": null}])");
  // Stops the test on a differing count, before the loop indexes both arrays.
  ASSERT_EQ(j["devices"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // The expected id can be made from the shown server name because, for a configured server,
    // that is the same text the fleet hashes. For the default server it would not be.
    want[i]["id"] = device_id(want[i]["server"], want[i]["serial"]);
    EXPECT_EQ(j["devices"][i], want[i]) << i;
  }
  // Nothing but the listings and the one ready device's summary ran.
  auto commands = bridges.commands();
  // Servers and summaries run on threads of their own, so the order of the commands varies;
  // sorting both lists compares just what ran and how often.
  std::sort(commands.begin(), commands.end());
  std::vector<std::string> want_commands = {
      "127.0.0.1:5037||devices -l",
      "127.0.0.1:5037|R58M1|" + summary_key(),
      "127.0.0.1:5039||devices -l",
      "lab-2:5038||devices -l",
  };
  std::sort(want_commands.begin(), want_commands.end());
  EXPECT_EQ(commands, want_commands);
}

// An empty server list must give a target without an address, so that adb's own default stays in
// force.
TEST(Fleet, DefaultServerIsAdbsOwnAndNamedAsAdbFindsIt) {
  ScriptedFleet bridges;
  bridges.at({}).answer("devices -l", "List of devices attached\nR58M1\tdevice\n");
  Fleet fleet(bridges, {}, "localhost:5037");
  EXPECT_TRUE(fleet.default_server_only());
  FleetListing listing = fleet.list();
  ASSERT_EQ(listing.devices.size(), 1u);
  EXPECT_EQ(listing.devices[0].target, (AdbTarget{std::nullopt, "R58M1"}));
  // The id comes from the fixed word "default" and not from "localhost:5037", the name given
  // above.
  EXPECT_EQ(listing.devices[0].id, device_id("default", "R58M1"));
  // The listing also recorded the device, so its id can be looked up without asking adb again.
  EXPECT_EQ(fleet.remembered(listing.devices[0].id)->listed.serial, "R58M1");
}

}  // namespace
}  // namespace adbdeck
