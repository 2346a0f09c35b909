/*
 * Feeds the summary parser hand-written command output and compares the four fields. One test
 * gives a full, well-formed report; the other goes through outputs whose sections are empty, out
 * of range or malformed.
 */
#include "devices/summary.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

TEST(DeviceSummary, ReadsEachSection) {
  std::string out = std::string("Pixel 7\n") + kSummaryDivider + "\n14\n" + kSummaryDivider +
                    "\nCurrent Battery Service state:\n  AC powered: false\n  USB powered: true\n"
                    "  status: 2\n  level: 87\n  scale: 100\n" + kSummaryDivider +
                    "\nFilesystem     1K-blocks    Used Available Use% Mounted on\n"
                    "/dev/block/dm-5 115234816 55312384  59791360  49% /data\n";
  DeviceSummary s = parse_device_summary(out);
  EXPECT_EQ(s.model, "Pixel 7");
  EXPECT_EQ(s.android_version, "14");
  EXPECT_EQ(s.battery_level, 87);
  EXPECT_EQ(s.storage_used_percent, 49);
}

TEST(DeviceSummary, WhatCannotBeReadStaysEmpty) {
  std::string d = kSummaryDivider;
  // In the second case 187 is a number but above 100, and the df error holds no percent word. In
  // the third, two lines cannot be a model, while "11" is still read from the section after it.
  struct Case {
    std::string out;
    DeviceSummary want;
  } cases[] = {
      {"", {}},
      {"\n" + d + "\n\n" + d + "\n  level: 187\n" + d + "\ndf: /data: Permission denied\n", {}},
      {"two\nlines\n" + d + "\n11\n" + d + "\nlevel: x\n" + d + "\n", {std::nullopt, "11", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    DeviceSummary s = parse_device_summary(c.out);
    EXPECT_EQ(s.model, c.want.model) << c.out;
    EXPECT_EQ(s.android_version, c.want.android_version) << c.out;
    EXPECT_EQ(s.battery_level, std::nullopt) << c.out;
    EXPECT_EQ(s.storage_used_percent, std::nullopt) << c.out;
  }
}

}  // namespace
}  // namespace adbdeck
