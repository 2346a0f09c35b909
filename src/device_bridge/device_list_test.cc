#include "device_bridge/device_list.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

struct Listing {
  const char* name;
  const char* text;
  bool ready;
};

class DeviceListing : public ::testing::TestWithParam<Listing> {};

TEST_P(DeviceListing, ReadyOnlyWhenStateIsDevice) {
  EXPECT_EQ(has_ready_device(GetParam().text), GetParam().ready) << GetParam().text;
}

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

}  // namespace
}  // namespace adbdeck
