/*
 * Feeds fixed texts to parse_device_listing() and compares serial, state and model of each record,
 * in the order of the lines. The long listing covers the states and their optional words, the
 * short ones cover headers, blank lines and incomplete lines.
 */
#include "devices/listing.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

// adb 29's long listing (host:devices-l): the serial padded to 22 columns,
// the state, then key:value words; devices that are not ready say less.
constexpr const char* kLongListing =
    "List of devices attached\n"
    "R58M12ABCDE            device usb:1-1 product:beyond1lteeea model:SM_G973F device:beyond1 transport_id:1\n"
    "127.0.0.1:40123        device product:sim_phone model:Simulated_Phone device:sim transport_id:3\n"
    "0A1B2C3D4E5F           unauthorized usb:1-2 transport_id:4\n"
    "emulator-5554          offline transport_id:2\n"
    "R3CN90XYZ              recovery usb:1-3 product:a52q model:SM_A525F device:a52q transport_id:5\n"
    "HT7A1B2C3              sideload usb:1-4 transport_id:6\n"
    "5200b2f3e4c8           no permissions (user in plugdev group; are your udev rules wrong?); see "
    "[http://developer.android.com/tools/device.html] usb:1-5 transport_id:7\n"
    "\n";

// The last device tests the two-word state: "no" and "permissions" are joined, and the words of
// the explanation are passed over. The bracketed address in it does hold a colon, but what
// precedes that is neither "model" nor "product", so the model stays empty.
TEST(DeviceListing, EveryLineInEveryState) {
  auto devices = parse_device_listing(kLongListing);
  struct Want {
    const char* serial;
    const char* state;
    const char* model;
  } want[] = {
      {"R58M12ABCDE", "device", "SM_G973F"},   {"127.0.0.1:40123", "device", "Simulated_Phone"},
      {"0A1B2C3D4E5F", "unauthorized", ""},    {"emulator-5554", "offline", ""},
      {"R3CN90XYZ", "recovery", "SM_A525F"},   {"HT7A1B2C3", "sideload", ""},
      {"5200b2f3e4c8", "no permissions", ""},
  };
  // Ends the test if the counts differ, since the loop runs over `devices` and would read past the
  // end of `want`.
  ASSERT_EQ(devices.size(), std::size(want));
  for (size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i].serial, want[i].serial);
    EXPECT_EQ(devices[i].state, want[i].state) << want[i].serial;
    // Models are compared with their underscores: the parser keeps them, and device_name() turns
    // them into blanks for display.
    EXPECT_EQ(devices[i].model, want[i].model) << want[i].serial;
  }
  EXPECT_TRUE(is_ready(devices[0]));
  // An unauthorized device is listed but not ready; readiness needs the exact state "device".
  EXPECT_FALSE(is_ready(devices[2]));
}

TEST(DeviceListing, ShortListingHeaderOnlyAndNoise) {
  EXPECT_TRUE(parse_device_listing("List of devices attached\n\n").empty());
  EXPECT_TRUE(parse_device_listing("").empty());
  // The header is the first line whatever it says; a lone word is no device.
  auto d = parse_device_listing("\n* daemon started successfully\nR58M1\tdevice\nbroken\n");
  // The blank first line is skipped, the daemon message is taken as the header, and "broken" has
  // no state. That leaves one device, here separated from its state by a tab instead of padding.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].serial, "R58M1");
  EXPECT_EQ(d[0].state, "device");
}

}  // namespace
}  // namespace adbdeck
