/*
 * Checks which server texts are accepted, and the exact argument and environment lists built from
 * a target.
 */
#include "device_bridge/adb_target.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

// Each refused row fails at one step: "host" has no colon, "host:" no digits, ":5037" no host, and
// "tcp:h:5037" leaves "tcp:h", whose colon is not allowed outside brackets.
TEST(AdbServerText, ParsesWhatAdbCanReachAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<AdbServer> want;
  } cases[] = {
      {"127.0.0.1:5037", AdbServer{"127.0.0.1", 5037}},
      {"lab-host.example:15037", AdbServer{"lab-host.example", 15037}},
      {"[::1]:5038", AdbServer{"::1", 5038}},
      {"[fe80::1]:1", AdbServer{"fe80::1", 1}},
      {"host:65535", AdbServer{"host", 65535}},
      {"host", std::nullopt},
      {"host:", std::nullopt},
      {":5037", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:50x", std::nullopt},
      {"host:+5037", std::nullopt},
      {"::1:5037", std::nullopt},    // an IPv6 address needs its brackets
      {"[host]:5037", std::nullopt},
      {"-s:5037", std::nullopt},     // would read as an option
      {"a b:5037", std::nullopt},
      {"tcp:h:5037", std::nullopt},  // a socket spec, not a host
      {"h;rm:5037", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_adb_server(c.text), c.want) << c.text;
}

TEST(AdbGlobalOptions, NameTheServerThenTheDevice) {
  // The default target adds no options, so the command line is just the program and its arguments.
  EXPECT_EQ(adb_argv("adb", {}, {"shell", "id"}), (Words{"adb", "shell", "id"}));
  EXPECT_EQ(adb_argv("adb", {std::nullopt, "R58M1"}, {"devices"}),
            (Words{"adb", "-s", "R58M1", "devices"}));
  // The IPv6 host gains brackets, while the serial passes unchanged although it holds a colon too.
  // The global options must stand before "shell", since what follows the command belongs to it.
  EXPECT_EQ(adb_argv("/opt/adb", {AdbServer{"::1", 5038}, "10.0.0.7:5555"}, {"shell", "id"}),
            (Words{"/opt/adb", "-H", "[::1]", "-P", "5038", "-s", "10.0.0.7:5555", "shell", "id"}));
  EXPECT_EQ(AdbServer({"::1", 5038}).text(), "[::1]:5038");
  EXPECT_TRUE(adb_environment({}).empty());
  EXPECT_EQ(adb_environment({AdbServer{"h", 7}, "X"}),
            (std::vector<std::string>{"ADB_SERVER_SOCKET=tcp:h:7", "ANDROID_SERIAL=X"}));
}

}  // namespace
}  // namespace adbdeck
