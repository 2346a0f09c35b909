// Wire formats of the adb device side: transport messages, the shell
// protocol (v2) packets, and sync requests. Pure functions only, so they can
// be tested without sockets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdevice {

constexpr uint32_t kCmdCnxn = 0x4e584e43;
constexpr uint32_t kCmdAuth = 0x48545541;
constexpr uint32_t kCmdOpen = 0x4e45504f;
constexpr uint32_t kCmdOkay = 0x59414b4f;
constexpr uint32_t kCmdClse = 0x45534c43;
constexpr uint32_t kCmdWrte = 0x45545257;
constexpr uint32_t kCmdStls = 0x534c5453;

// 0x01000001 peers (adb 29 is one) no longer verify data_check, but older
// ones do; we always fill it in so either kind accepts our packets.
constexpr uint32_t kVersion = 0x01000001;
constexpr uint32_t kMaxPayload = 1024 * 1024;
constexpr uint32_t kMaxPayloadV1 = 4096;

constexpr uint32_t kAuthToken = 1;
constexpr uint32_t kAuthSignature = 2;
constexpr uint32_t kAuthRsaPublicKey = 3;

constexpr size_t kHeaderSize = 24;

struct MessageHeader {
  uint32_t command = 0;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  uint32_t data_length = 0;
  uint32_t data_check = 0;
  uint32_t magic = 0;
};

uint32_t Checksum(std::string_view payload);
// Header plus payload, ready to write to the socket.
std::string EncodeMessage(uint32_t command, uint32_t arg0, uint32_t arg1,
                          std::string_view payload);
// Decodes 24 bytes; nullopt when the magic does not match the command or the
// payload would exceed max_payload (a broken or hostile peer).
std::optional<MessageHeader> DecodeHeader(std::string_view bytes, uint32_t max_payload);
std::string CommandName(uint32_t command);

// --- shell protocol v2 ---------------------------------------------------
enum ShellId : uint8_t {
  kShellStdin = 0,
  kShellStdout = 1,
  kShellStderr = 2,
  kShellExit = 3,
  kShellCloseStdin = 4,
  kShellWindowSize = 5,
};

struct ShellPacket {
  uint8_t id;
  std::string data;
};

std::string EncodeShellPacket(uint8_t id, std::string_view data);

// Reassembles packets from WRTE payloads, which may split or join packets.
// A packet longer than `max_length` (the transport's maximum payload: adb
// never sends a longer one) marks the input broken instead of being waited
// for, so a hostile peer cannot make the buffer grow without bound.
class ShellPacketParser {
 public:
  explicit ShellPacketParser(uint32_t max_length = kMaxPayload) : max_length_(max_length) {}
  void Feed(std::string_view bytes);
  std::optional<ShellPacket> Next();
  bool broken() const { return broken_; }

 private:
  uint32_t max_length_;
  bool broken_ = false;
  std::string buffer_;
};

// --- services ------------------------------------------------------------
enum class ShellMode { kV2, kRaw, kExec };

struct ServiceRequest {
  enum Kind { kShell, kSync, kUnknown } kind = kUnknown;
  ShellMode mode = ShellMode::kRaw;
  std::string command;  // shell command line, may be empty
};

// "shell,v2,raw:ls", "shell:ls", "exec:cat x", "sync:" (trailing NUL allowed).
ServiceRequest ParseService(std::string_view service);

// --- sync ----------------------------------------------------------------
constexpr uint32_t SyncId(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 |
         uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24;
}
constexpr size_t kSyncDataMax = 64 * 1024;
constexpr size_t kSyncPathMax = 1024;

struct SyncRequest {
  std::string id;   // "STAT", "SEND", ...
  uint32_t length;  // path length, or chunk size / mtime for DATA / DONE
};
// The 8-byte request header; nullopt for an id that is not a sync id.
std::optional<SyncRequest> DecodeSyncRequest(std::string_view bytes);

// "path,mode" of SEND; the mode is decimal and includes the file type bits.
struct SendTarget {
  std::string path;
  uint32_t mode;
};
std::optional<SendTarget> ParseSendTarget(std::string_view arg);

struct FileStat {
  int error = 0;  // errno, 0 when the stat succeeded
  uint64_t dev = 0, ino = 0;
  uint32_t mode = 0, nlink = 0, uid = 0, gid = 0;
  uint64_t size = 0;
  int64_t atime = 0, mtime = 0, ctime = 0;
};

// toybox `stat -c` line in kStatFormat order.
constexpr const char* kStatFormat = "%f %s %Y %X %Z %i %d %h %u %g";
std::optional<FileStat> ParseStatLine(std::string_view line);

std::string EncodeStatV1(const FileStat& st);                       // "STAT"
std::string EncodeStatV2(uint32_t id, const FileStat& st);          // STA2/LST2
std::string EncodeDentV1(const FileStat& st, std::string_view name);  // DENT
std::string EncodeDentV2(const FileStat& st, std::string_view name);  // DNT2
std::string EncodeDoneV1();  // end of LIST
std::string EncodeDoneV2();  // end of LIS2
std::string EncodeSyncStatus(uint32_t id, std::string_view message);  // OKAY/FAIL/DATA

// Maps a tool's error text ("...: No such file or directory") to an errno.
int ErrnoFromMessage(std::string_view message);

// --- profile -------------------------------------------------------------
std::map<std::string, std::string> ParseDeviceConf(std::string_view text);
std::string BuildBanner(const std::map<std::string, std::string>& conf);

}  // namespace simdevice
