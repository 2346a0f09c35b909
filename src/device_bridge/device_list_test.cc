/*
 * Feeds has_ready_device whole listings as adb prints them and checks its yes or no. The
 * parameterised cases choose no serial, so they test how lines and states are read. The last test
 * adds a serial and so also covers the matching rules of same_device.
 */
#include "device_bridge/device_list.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores, as GoogleTest requires.
struct Listing {
  const char* name;
  const char* text;
  bool ready;
};

class DeviceListing : public ::testing::TestWithParam<Listing> {};

TEST_P(DeviceListing, ReadyOnlyWhenStateIsDevice) {
  // No serial is passed, so one ready line anywhere after the header is enough.
  EXPECT_EQ(has_ready_device(GetParam().text), GetParam().ready) << GetParam().text;
}

// In DaemonStartNoise the first daemon line is taken as the header; the two lines after it have
// "daemon" and "of" as their second word, so neither counts as ready. LongForm separates its
// columns with spaces and adds more after the state, which are ignored.
INSTANTIATE_TEST_SUITE_P(
    Outputs, DeviceListing,
    ::testing::Values(
        Listing{"HeaderOnly", "List of devices attached\n\n", false},
        Listing{"Empty", "", false},
        Listing{"OneReady", "List of devices attached\nR58M123ABC\tdevice\n\n", true},
        Listing{"Tcp", "List of devices attached\n127.0.0.1:40123\tdevice\n", true},
        Listing{"Unauthorized", "List of devices attached\nR58M123ABC\tunauthorized\n", false},
        Listing{"Offline", "List of devices attached\nemulator-5554\toffline\n", false},
        // A serial that merely contains "device" is not a ready device.
        Listing{"OfflineSerialSaysDevice", "List of devices attached\nmydevice01\toffline\n",
                false},
        Listing{"SecondIsReady",
                "List of devices attached\nAAA\tunauthorized\nBBB\tdevice\n", true},
        Listing{"LongForm",
                "List of devices attached\nR58M123ABC             device usb:1-1 "
                "product:beyond1 model:SM_G973F device:beyond1 transport_id:1\n",
                true},
        Listing{"DaemonStartNoise",
                "* daemon not running; starting now at tcp:5037\n* daemon started "
                "successfully\nList of devices attached\n",
                false},
        Listing{"NoPermissions",
                "List of devices attached\n0123456789ABCDEF\tno permissions (user in "
                "plugdev group; are your udev rules wrong?); see [http://developer.android.com/"
                "tools/device.html]\n",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// With ANDROID_SERIAL set, adb talks to that device only; presence must mean
// that one is ready, not merely some other one.
TEST(DeviceListing, ChosenSerialMustBeListedReady) {
  // One device is ready and the other offline, so a check that ignored the serial would answer
  // true for each row using this listing and fail on those that expect false.
  const char* two = "List of devices attached\nR58M1\tdevice\n127.0.0.1:40123\toffline\n\n";
  struct Case {
    const char* listing;
    const char* serial;
    bool ready;
  } cases[] = {
      {two, "R58M1", true},
      {two, "127.0.0.1:40123", false},  // listed, but offline
      {two, "R58M2", false},            // not attached, another one is
      {two, "R58M", false},             // a prefix is another serial
      {two, "", true},                  // none chosen: any ready device
      {"List of devices attached\nemulator-5554\tdevice\nR58M1\tunauthorized\n", "R58M1",
       false},
      {"List of devices attached\nR58M1             device usb:1-1 product:beyond1\n", "R58M1",
       true},
      // adb's own ways of naming a network device.
      {"List of devices attached\n127.0.0.1:40123\tdevice\n", "127.0.0.1:40123", true},
      {"List of devices attached\n127.0.0.1:40123\tdevice\n", "tcp:127.0.0.1:40123", true},
      {"List of devices attached\n127.0.0.1:40123\tdevice\n", "127.0.0.1", true},
      {"List of devices attached\n127.0.0.1:40123\tdevice\n", "127.0.0.1:40124", false},
      {"List of devices attached\n127.0.0.1:40123\tdevice\n", "127.0.0", false},
      {"List of devices attached\nemulator-5554\tdevice\n", "emulator", false},
  };
  // The serial and listing are printed on failure, because all rows share one test and would
  // otherwise be hard to tell apart.
  for (const auto& c : cases) {
    EXPECT_EQ(has_ready_device(c.listing, c.serial), c.ready)
        << "serial '" << c.serial << "' in\n" << c.listing;
  }
}

}  // namespace
}  // namespace adbdeck
