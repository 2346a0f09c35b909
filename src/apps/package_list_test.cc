/*
 * Checks two pure string functions against tables of cases: what the listing parser takes from raw
 * text, and which names the validator accepts or refuses. No bridge or device is involved.
 */
#include "apps/package_list.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

using Names = std::vector<std::string>;

TEST(PackageListing, ParseRules) {
  struct Case {
    const char* what;
    std::string text;
    Names names;
  };
  const Case cases[] = {
      {"one name a line", "package:com.android.settings\npackage:android\n",
       {"com.android.settings", "android"}},
      {"no final line feed", "package:com.a.b", {"com.a.b"}},
      {"blank and warning lines ignored",
       "\nWARNING: linker: libdvm.so has text relocations.\npackage:com.x.y\n\n",
       {"com.x.y"}},
      {"prefix only at the first character", " package:com.indented\nPackage:com.caps\n", {}},
      {"a second colon ends the name", "package:com.x.y uid:10123\npackage:com.z:extra\n",
       {"com.x.y uid", "com.z"}},
      {"duplicates stay, in order", "package:b.b\npackage:a.a\npackage:b.b\n", {"b.b", "a.a", "b.b"}},
      {"a bridge failure text gives nothing", "Error: device offline\n", {}},
      {"the name is not trimmed", "package:com.x.y \n", {"com.x.y "}},
  };
  // All rows share this one check, so the row's `what` text is what tells them apart when one
  // fails.
  for (const Case& c : cases) EXPECT_EQ(parse_package_listing(c.text), c.names) << c.what;
}

TEST(PackageName, ValidAndRefused) {
  for (const char* good : {"com.android.settings", "android", "com.example.ytdash_rn",
                           "com.monotype.android.font.zfont_id1429792988z", "A.b9"}) {
    EXPECT_TRUE(is_valid_package_name(good)) << good;
  }
  // Each entry breaks a different part of the form: "perm" has no dot, "com..x" has an empty
  // segment, "com.1x" starts a segment with a digit.
  for (const char* bad : {"", "-f", "--checkin", "perm", "com..x", "com.x.", ".com.x", "com.1x",
                          "com.x y", "com.x;reboot", "com.x'", "com.x\n", "com.x/y", "_a.b"}) {
    EXPECT_FALSE(is_valid_package_name(bad)) << bad;
  }
  // 302 characters and otherwise well formed, so only the 255 limit can refuse it.
  EXPECT_FALSE(is_valid_package_name("a." + std::string(300, 'b')));
}

}  // namespace
}  // namespace adbdeck
