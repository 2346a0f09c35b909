/*
 * Feeds literal device answers to the parsers and compares the records they return. Each test
 * mixes well-formed input with near misses, because the parsers drop what does not fit without an
 * error, and a wrong count or a missing entry is then the only sign. The date cases also pin the
 * day numbers that patch ages are built on.
 */
#include "checkup/device_facts.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

TEST(DeviceFacts, GetpropLinesAndOddOnes) {
  // The "\r\n" ending must not hide the closing bracket that parse_getprop looks for at the end of
  // a line. Of the two halves of persist.multi, the first lacks that bracket and the second the
  // opening one.
  auto props = parse_getprop(
      "[aaudio.mmap_policy]: [2]\r\n"
      "[ro.boot.verifiedbootstate]: [orange]\n"
      "[ro.build.fingerprint]: [google/husky/husky:14/UQ1A.240205.004/1:user/release-keys]\n"
      "[ro.empty]: []\n"
      "[persist.multi]: [first\n"  // a value over two lines is left out
      "second]\n"
      "not a property line\n");
  EXPECT_EQ(props["aaudio.mmap_policy"], "2");
  EXPECT_EQ(props["ro.boot.verifiedbootstate"], "orange");
  EXPECT_EQ(props["ro.build.fingerprint"], "google/husky/husky:14/UQ1A.240205.004/1:user/release-keys");
  EXPECT_EQ(props.count("ro.empty"), 1u);
  // count is used for a name that should be absent, since [] would insert it and spoil the size
  // checked next.
  EXPECT_EQ(props.count("persist.multi"), 0u);
  EXPECT_EQ(props.size(), 4u);
}

TEST(DeviceFacts, SettingsListKeepsEqualsInValues) {
  auto s = parse_settings_list(
      "adb_enabled=1\n"
      "enabled_notification_listeners=com.a.b/com.a.b.Listener:com.c/.N\n"
      "wifi_country=null\n"
      "weird=a=b\n"
      "=novalue\n");
  EXPECT_EQ(s["adb_enabled"], "1");
  EXPECT_EQ(s["enabled_notification_listeners"], "com.a.b/com.a.b.Listener:com.c/.N");
  EXPECT_EQ(s["weird"], "a=b");
  // "=novalue" has an empty key and is dropped, while wifi_country stays with the text "null".
  EXPECT_EQ(s.size(), 4u);
}

TEST(DeviceFacts, ComponentsInSettingsAndDumps) {
  // The names are expected in the order of their first appearance. In the path case no slash has a
  // dotted name on its left, so nothing is found.
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"com.a.b/com.a.b.Svc:com.c.d/.Short", {"com.a.b/com.a.b.Svc", "com.c.d/.Short"}},
      {"Enabled services:{{com.spy.x/com.spy.x.A11y}, {com.google.android.marvin.talkback/com.google.android.marvin.talkback.TalkBackService}}",
       {"com.spy.x/com.spy.x.A11y",
        "com.google.android.marvin.talkback/com.google.android.marvin.talkback.TalkBackService"}},
      {"admin=ComponentInfo{com.mdm/com.mdm.Receiver$Inner}", {"com.mdm/com.mdm.Receiver$Inner"}},
      // Paths, fractions and bare words are no components.
      {"codePath=/data/app/x 1/2 system/bin", {}},
      {"com.a/.X com.a/.X", {"com.a/.X"}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const Component& comp : components_in(c.text)) got.push_back(comp.name);
    EXPECT_EQ(got, c.want) << c.text;
  }
  EXPECT_EQ(components_in("com.c.d/.Short").front().package, "com.c.d");
}

TEST(DeviceFacts, RootProbeAndDates) {
  RootProbe magisk = parse_root_probe("path=/system/bin/su\nversion=27.0:MAGISKSU\nuid=2000\n");
  EXPECT_EQ(magisk.su_path, "/system/bin/su");
  EXPECT_EQ(magisk.su_version, "27.0:MAGISKSU");
  EXPECT_EQ(magisk.uid, 2000);
  RootProbe none = parse_root_probe("path=\nuid=2000\n");
  EXPECT_EQ(none.su_path, "");
  // Compared as an optional, so a uid that was not read would fail here instead of passing as 0.
  EXPECT_EQ(parse_root_probe("path=\nuid=0\n").uid, 0);
  EXPECT_FALSE(parse_root_probe("uid=abc\n").uid);

  EXPECT_EQ(days_from_date("1970-01-01"), 0);
  // The day after a leap day, in a century year that does have one.
  EXPECT_EQ(days_from_date("2000-03-01"), 11017);
  // No 29 February lies between the two dates.
  EXPECT_EQ(*days_from_date("2026-12-15") - *days_from_date("2025-12-15"), 365);
  // In turn: empty, 9 characters, month 13, no dashes, and one character too many.
  for (const char* bad : {"", "2025-4-05", "2025-13-01", "20250405", "2025-04-05x"})
    EXPECT_FALSE(days_from_date(bad)) << bad;
}

}  // namespace
}  // namespace adbdeck
