/*
 * Checks parse_battery_report against whole reports in three layouts, then against odd values and
 * text that is no report. The report constants feed one table-driven test, whose expected values
 * must be changed together with them. The other tests use short inline texts and rely on empty()
 * to show that no field was filled.
 */
#include "overview/battery.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

// A phone on USB, discharging, with a vendor's additions below the state:
// the same names come back there with other values and must not win.
constexpr const char* kVendorPhone = R"(Current Battery Service state:
  AC powered: false
  USB powered: true
  Wireless powered: false
  Dock powered: false
  Max charging current: 0
 Time when the latest updated value of the Max charging current was sent via battery changed broadcast: 0
  Max charging voltage: 0
  Charge counter: 2841000
  status: 3
  health: 2
  present: true
  level: 64
  scale: 100
  voltage: 3912
 Time when the latest updated value of the voltage was sent via battery changed broadcast: 0
 The last voltage value sent via the battery changed broadcast: 3905
  temperature: 318
  technology: Li-ion
  Charging state: 0
  Charging policy: 0
  Capacity level: -1
  LED Charging: true
LLB CAL: 20250807
 mProtectionThreshold: 80
mBatteryLevel:100 ,mIsBatteryLevelHighEnough:true
07-09 12:40:37.435  Sending ACTION_BATTERY_CHANGED: level:100, status:5, health:3, voltage:4373, temperature:373
)";

// On mains power and charging, so it covers another power source and status code than the vendor
// phone. "Capacity level" must not be taken for "level", since names are compared whole.
constexpr const char* kEmulator = R"(Current Battery Service state:
  AC powered: true
  USB powered: false
  Wireless powered: false
  Dock powered: false
  Max charging current: 5000000
  status: 2
  health: 2
  present: true
  level: 100
  scale: 100
  voltage: 5000
  temperature: 250
  technology: Li-ion
  Charging state: 0
  Capacity level: -1
)";

// Android 2 printed fewer lines, one without a blank after the colon.
constexpr const char* kLegacy = R"(Current Battery Service state:
  AC powered: false
  USB powered: true
  status: 5
  health: 2
  present: true
  level: 100
  scale: 100
  voltage:4177
  temperature: 330
  technology: Li-ion
)";

// For the vendor phone, 64, 31.8 and 3912 come from the indented state lines. Had the broadcast
// line at the end won, they would be 100, 37.3 and 4373.
TEST(BatteryReport, ReadsTheServiceStateOfEachLayout) {
  struct Case {
    const char* name;
    const char* text;
    int level;
    const char* status;
    const char* health;
    double temperature;
    int voltage;
    std::vector<std::string> powered_by;
  };
  for (const Case& c : std::vector<Case>{
           {"vendor phone", kVendorPhone, 64, "discharging", "good", 31.8, 3912, {"USB"}},
           {"emulator", kEmulator, 100, "charging", "good", 25.0, 5000, {"AC"}},
           {"android 2", kLegacy, 100, "full", "good", 33.0, 4177, {"USB"}},
       }) {
    // Names the layout in a failure message, since the cases share the same checks.
    SCOPED_TRACE(c.name);
    BatteryReport r = parse_battery_report(c.text);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.scale, 100);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.health, c.health);
    // ASSERT rather than EXPECT, because the next check dereferences the value.
    ASSERT_TRUE(r.temperature_c);
    EXPECT_DOUBLE_EQ(*r.temperature_c, c.temperature);
    EXPECT_EQ(r.voltage_mv, c.voltage);
    EXPECT_EQ(r.technology, "Li-ion");
    EXPECT_EQ(r.present, true);
    EXPECT_EQ(r.powered_by, c.powered_by);
  }
}

// Each line fails for its own reason: 9 is a number without a status word, "x" and the empty level
// are not numbers, and "maybe" is neither true nor false.
TEST(BatteryReport, UnknownCodesAndOddValuesStayAbsent) {
  BatteryReport r = parse_battery_report(
      "Current Battery Service state:\n  status: 9\n  health: x\n  level: \n  present: maybe\n");
  EXPECT_FALSE(r.status);
  EXPECT_FALSE(r.health);
  EXPECT_FALSE(r.level);
  EXPECT_FALSE(r.present);
  EXPECT_TRUE(r.empty());
}

// The two error messages contain colons but start at the margin, so they are skipped before any
// name is compared.
TEST(BatteryReport, TextThatIsNoReportGivesNothing) {
  EXPECT_TRUE(parse_battery_report("").empty());
  EXPECT_TRUE(parse_battery_report("Error: /system/bin/sh: dumpsys: inaccessible or not found\n").empty());
  EXPECT_TRUE(parse_battery_report("Can't find service: battery\n").empty());
}

}  // namespace
}  // namespace adbdeck
