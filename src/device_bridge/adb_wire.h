// The bytes of adb's own protocols as the adb program speaks them to its
// server: the smart-socket requests ("host:transport:SERIAL", "sync:") and
// the file-sync requests and replies (RECV, SEND, DATA, DONE, OKAY, FAIL).
// Pure framing: no socket here, so every form is tested byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace adbdeck::adb_wire {

// The largest DATA piece a sync peer sends or takes.
inline constexpr size_t kSyncDataMax = 64 * 1024;
// The longest request text the server takes (four hex digits of length).
inline constexpr size_t kRequestMax = 0xffff;

// One request to the server: its length as four lowercase hex digits, then
// the text. nullopt when the text does not fit.
std::optional<std::string> server_request(std::string_view service);

// The service that ties the connection to one device: "host:transport:" and
// the serial, or "host:transport-any" without one.
std::string transport_service(std::string_view serial);

// The server's reply to a request: "OKAY", or "FAIL" then a hex length and
// that many bytes of message.
struct ServerStatus {
  enum class Kind { kOkay, kFail, kNeedMore, kMalformed } kind = Kind::kNeedMore;
  std::string message;  // kFail: the server's reason
  size_t consumed = 0;  // bytes of `bytes` the reply took (kOkay, kFail)
};
ServerStatus parse_server_status(std::string_view bytes);

// A four-digit hex length ("001a"); nullopt for anything else.
std::optional<size_t> parse_hex4(std::string_view digits);

// A sync header: four ASCII id bytes and a little-endian 32-bit number
// (a length, or the modification time of DONE).
std::string sync_header(std::string_view id, uint32_t number);
// A sync request with its text: header with the text's length, then it.
std::string sync_request(std::string_view id, std::string_view text);
// "SEND" with "PATH,MODE", the mode in decimal as adb writes it.
std::string send_request(std::string_view device_path, uint32_t mode);
// "RECV" with the path.
std::string recv_request(std::string_view device_path);
// DONE ends a SEND; its number is the file's modification time.
std::string done_request(uint32_t mtime);
// QUIT ends the sync session.
std::string quit_request();

struct SyncHeader {
  std::string id;  // "DATA", "DONE", "OKAY", "FAIL", ...
  uint32_t number = 0;
};
// The header at the start of `bytes` (at least 8 of them).
std::optional<SyncHeader> parse_sync_header(std::string_view bytes);

}  // namespace adbdeck::adb_wire
