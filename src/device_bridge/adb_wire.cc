/*
 * Builds and reads the byte strings exchanged with the adb server, working only on the text passed
 * in and keeping no state between calls. Every sync request is built on sync_header, whose number
 * put_le32 writes and parse_sync_header reads back. The reply parsers look at the start of a
 * buffer and tell the caller when it is still too short.
 */
#include "device_bridge/adb_wire.h"

namespace adbdeck::adb_wire {
namespace {

void put_le32(std::string& out, uint32_t v) {
  // Shifting, rather than copying the integer's memory, gives the same bytes on every host:
  // 0x10000 becomes 00 00 01 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::optional<std::string> server_request(std::string_view service) {
  if (service.size() > kRequestMax) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(4, '0');
  size_t n = service.size();
  // Fills the digits from the right: 0x1ab puts b, a, 1 and 0 at indexes 3 down to 0, giving 01ab.
  // The size check above keeps n within four digits.
  for (int i = 3; i >= 0; --i, n >>= 4) out[static_cast<size_t>(i)] = kHex[n & 15];
  out += service;
  return out;
}

std::string transport_service(std::string_view serial) {
  if (serial.empty()) return "host:transport-any";
  return "host:transport:" + std::string(serial);
}

std::optional<size_t> parse_hex4(std::string_view digits) {
  if (digits.size() != 4) return std::nullopt;
  size_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<size_t>(d);
  }
  return v;
}

ServerStatus parse_server_status(std::string_view bytes) {
  using Kind = ServerStatus::Kind;
  if (bytes.size() < 4) {
    // A prefix of either word may still become one.
    bool could = std::string_view("OKAY").substr(0, bytes.size()) == bytes ||
                 std::string_view("FAIL").substr(0, bytes.size()) == bytes;
    return {could ? Kind::kNeedMore : Kind::kMalformed, "", 0};
  }
  std::string_view word = bytes.substr(0, 4);
  if (word == "OKAY") return {Kind::kOkay, "", 4};
  if (word != "FAIL") return {Kind::kMalformed, "", 0};
  if (bytes.size() < 8) return {Kind::kNeedMore, "", 0};
  auto length = parse_hex4(bytes.substr(4, 4));
  if (!length) return {Kind::kMalformed, "", 0};
  // A message is returned only once it is whole: length 000e needs 8 + 14 = 22 bytes. Until then
  // consumed stays 0, so the caller can try again with the same bytes and more.
  if (bytes.size() < 8 + *length) return {Kind::kNeedMore, "", 0};
  return {Kind::kFail, std::string(bytes.substr(8, *length)), 8 + *length};
}

std::string sync_header(std::string_view id, uint32_t number) {
  std::string out(id.substr(0, 4));
  // Pads a shorter id so that the number always starts at byte 4, where parse_sync_header reads
  // it.
  out.resize(4, ' ');
  put_le32(out, number);
  return out;
}

std::string sync_request(std::string_view id, std::string_view text) {
  std::string out = sync_header(id, static_cast<uint32_t>(text.size()));
  out += text;
  return out;
}

std::string send_request(std::string_view device_path, uint32_t mode) {
  return sync_request("SEND", std::string(device_path) + "," + std::to_string(mode));
}

std::string recv_request(std::string_view device_path) { return sync_request("RECV", device_path); }

std::string done_request(uint32_t mtime) { return sync_header("DONE", mtime); }

std::string quit_request() { return sync_header("QUIT", 0); }

std::optional<SyncHeader> parse_sync_header(std::string_view bytes) {
  if (bytes.size() < 8) return std::nullopt;
  uint32_t v = 0;
  // Goes from the highest byte down. Without the unsigned char cast, a byte such as 0xff could be
  // sign-extended and set all the bits above it.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[4 + static_cast<size_t>(i)]);
  return SyncHeader{std::string(bytes.substr(0, 4)), v};
}

}  // namespace adbdeck::adb_wire
