/*
 * Checks parse_ip_literal with two tables: spellings that must parse, compared field by field with
 * the expected result, and texts that must give nullopt. Each failure message carries the input,
 * which identifies the row.
 */
#include "network/address.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

TEST(ParseIpLiteral, AcceptsLiteralsInTheFormTheListingPrints) {
  struct Case {
    const char* text;
    const char* canonical;
    const char* mapped;  // "" for none
    bool v6;
    bool unspecified;
  };
  // The two mapped rows hold the same address, since the groups 102:304 are the bytes 1, 2, 3, 4,
  // so both expect the same canonical and mapped text.
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4", "", false, false},
      {"255.255.255.255", "255.255.255.255", "", false, false},
      {"0.0.0.0", "0.0.0.0", "", false, true},
      {"2001:DB8::1", "2001:db8::1", "", true, false},
      {"2001:0db8:0:0:0:0:0:1", "2001:db8::1", "", true, false},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4", "1.2.3.4", true, false},
      {"::FFFF:102:304", "::ffff:1.2.3.4", "1.2.3.4", true, false},
      {"::", "::", "", true, true},
      {"::1", "::1", "", true, false},
  };
  for (const auto& c : cases) {
    auto ip = parse_ip_literal(c.text);
    // A fatal check, because the lines below dereference ip.
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(ip->canonical, c.canonical) << c.text;
    EXPECT_EQ(ip->mapped_ipv4.value_or(""), c.mapped) << c.text;
    EXPECT_EQ(ip->family == IpLiteral::Family::kIpv6, c.v6) << c.text;
    EXPECT_EQ(ip->unspecified, c.unspecified) << c.text;
  }
}

TEST(ParseIpLiteral, RefusesAllButOneLiteralAddress) {
  for (const char* text :
       {"", "example.com", "localhost", "1.2.3.4/32", "10.0.0.0/8", "2001:db8::/32", "1.2.3",
        "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.04", "1.2.3.4:443", "[2001:db8::1]",
        "[2001:db8::1]:443", "fe80::1%wlan0", " 1.2.3.4", "1.2.3.4 ", "1.2.3.4\n", "0x7f.0.0.1",
        "1..2.3", "2001:db8::1::2", "1.2.3.4; reboot", "-1.2.3.4"})
    EXPECT_FALSE(parse_ip_literal(text)) << "[" << text << "]";
}

}  // namespace
}  // namespace adbdeck
