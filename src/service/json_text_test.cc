/*
 * Checks that append_json_string writes the same bytes as nlohmann's dump with the replace
 * handler. Both tests run a string through each path and compare, first over chosen edge cases and
 * then over random bytes. nlohmann serves as the reference, so no expected text is written out by
 * hand.
 */
#include "service/json_text.h"

#include <gtest/gtest.h>

#include <random>

namespace adbdeck {
namespace {

std::string by_nlohmann(const std::string& s) {
  return nlohmann::ordered_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string by_writer(const std::string& s) {
  std::string out = "prefix:";  // appends, never replaces
  append_json_string(out, s);
  // Drops the 7 characters of "prefix:". Had the writer overwritten the buffer, the remainder
  // would no longer match.
  return out.substr(7);
}

TEST(AppendJsonString, SameTextAsNlohmannDump) {
  // Starts with a NUL, which += keeps because the string carries its own length.
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control += static_cast<char>(c);
  const std::vector<std::string> cases = {
      "",
      "plain name.jpg",
      "quote \" and backslash \\ and slash /",
      every_control,
      std::string("nul\0inside", 10),
      "\x7f delete stays raw",
      "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",  // 2-, 3- and 4-byte forms
      "\x80 lone continuation",
      "cut at the end \xc3",
      "cut in the middle \xe4\xb8 then ascii",
      "\xc3(re-read byte",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80",
      "past U+10FFFF \xf4\x90\x80\x80",
      "\xff\xfe never in UTF-8",
      "\xf0\x9f\x98 three of four, then \xf0\x9f\x98\x80",
      "edge code points \xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
      "\xed\x9f\xbf last before surrogates, \xee\x80\x80 first after",
  };
  for (const auto& s : cases) EXPECT_EQ(by_writer(s), by_nlohmann(s)) << testing::PrintToString(s);
}

// Random byte strings drawn mostly from the bytes where UTF-8 and JSON
// escaping have their edges, so that every kind of broken sequence meets
// every kind of neighbour.
TEST(AppendJsonString, SameTextAsNlohmannDumpForRandomBytes) {
  // The length 15 takes in the literal's terminating NUL, so NUL is one of the edge bytes too.
  const std::string edges = std::string("aZ \"\\/\x01\x08\x09\x0a\x0c\x0d\x1f\x7f", 15) +
                            "\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xec\xed\xee\xef\xf0\xf1\xf3\xf4\xf5\xff";
  // A fixed seed repeats the same strings on each run, so a failure can be reproduced.
  std::mt19937 rng(20);
  for (int round = 0; round < 5000; ++round) {
    std::string s(rng() % 12, '\0');
    // Lengths run from 0 to 11; about a quarter of the bytes come from the full range 0 to 255,
    // the rest from the edges.
    for (auto& c : s) c = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : edges[rng() % edges.size()];
    ASSERT_EQ(by_writer(s), by_nlohmann(s)) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace adbdeck
