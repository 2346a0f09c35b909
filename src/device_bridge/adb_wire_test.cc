/*
 * Checks the framing in both directions against bytes written out by hand, so a builder and a
 * parser that shared the same mistake would still be caught. Each table lists inputs with their
 * expected results, and the loop after it compares them. Short, exact and overlong buffers stand
 * side by side.
 */
#include "device_bridge/adb_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace adbdeck::adb_wire {
namespace {

using namespace std::string_literals;

TEST(AdbWire, RequestsAreTheBytesTheServerReads) {
  struct Case {
    std::string built;
    std::string wire;
  };
  // The s suffix matters for the sync rows: a string built from a plain literal would end at its
  // first zero byte.
  const std::vector<Case> cases{
      {*server_request("sync:"), "0005sync:"},
      {*server_request(transport_service("")), "0012host:transport-any"},
      {*server_request(transport_service("127.0.0.1:5555")), "001dhost:transport:127.0.0.1:5555"},
      {*server_request(std::string(0x1ab, 'x')), "01ab" + std::string(0x1ab, 'x')},
      {sync_header("DATA", 0x10000), "DATA\x00\x00\x01\x00"s},
      {recv_request("/sdcard/a b"), "RECV\x0b\x00\x00\x00/sdcard/a b"s},
      // Mode in decimal after the last comma: a comma in the path stays.
      {send_request("/sdcard/x,y", 0644), "SEND\x0f\x00\x00\x00/sdcard/x,y,420"s},
      {done_request(0x5f5e1000), "DONE\x00\x10\x5e\x5f"s},
      {quit_request(), "QUIT\x00\x00\x00\x00"s},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.wire);
  // 0xffff is the largest length four hex digits can hold, so one byte more is refused.
  EXPECT_EQ(server_request(std::string(0x10000, 'x')), std::nullopt);
  EXPECT_TRUE(server_request(std::string(0xffff, 'x')).has_value());
}

TEST(AdbWire, ServerStatusOfEveryShape) {
  using Kind = ServerStatus::Kind;
  struct Case {
    std::string bytes;
    Kind kind;
    std::string message;
    size_t consumed;
  };
  // In the 0012 row 18 bytes are announced but 14 follow, so more are awaited; 000e announces
  // exactly those 14, and 8 + 14 makes 22 consumed.
  const std::vector<Case> cases{
      {"", Kind::kNeedMore, "", 0},
      {"OK", Kind::kNeedMore, "", 0},
      {"OKAY", Kind::kOkay, "", 4},
      {"OKAYDATA", Kind::kOkay, "", 4},  // what follows is not the status's
      {"FAIL", Kind::kNeedMore, "", 0},
      {"FAIL0012device offline", Kind::kNeedMore, "", 0},
      {"FAIL000edevice offline", Kind::kFail, "device offline", 22},
      {"FAIL0000", Kind::kFail, "", 8},
      {"FAIL001adevice offline (no reply)!", Kind::kFail, "device offline (no reply)!", 34},
      {"FAILzz12", Kind::kMalformed, "", 0},
      {"OKEY", Kind::kMalformed, "", 0},
      {"X", Kind::kMalformed, "", 0},
  };
  for (const auto& c : cases) {
    ServerStatus s = parse_server_status(c.bytes);
    EXPECT_EQ(s.kind, c.kind) << c.bytes;
    EXPECT_EQ(s.message, c.message) << c.bytes;
    EXPECT_EQ(s.consumed, c.consumed) << c.bytes;
  }
}

TEST(AdbWire, SyncHeadersReadLittleEndian) {
  struct Case {
    std::string bytes;
    std::optional<std::string> id;
    uint32_t number;
  };
  // The first row shows that bytes after the header are ignored; the last has 7 bytes, one short
  // of a header.
  const std::vector<Case> cases{
      {"DATA\x00\x00\x01\x00rest"s, "DATA", 0x10000},
      {"DONE\x00\x00\x00\x00"s, "DONE", 0},
      {"FAIL\x1a\x00\x00\x00"s, "FAIL", 26},
      {"OKAY\xff\xff\xff\xff"s, "OKAY", 0xffffffffu},
      {"DATA\x00\x00\x01"s, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto h = parse_sync_header(c.bytes);
    // Must stop the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(h.has_value(), c.id.has_value()) << c.bytes;
    if (!h) continue;
    EXPECT_EQ(h->id, *c.id);
    EXPECT_EQ(h->number, c.number);
  }
  EXPECT_EQ(parse_hex4("00fF"), 255u);
  // This one has the right length but fails on the x; the next has only digits but is too short.
  EXPECT_EQ(parse_hex4("0x10"), std::nullopt);
  EXPECT_EQ(parse_hex4("123"), std::nullopt);
}

}  // namespace
}  // namespace adbdeck::adb_wire
