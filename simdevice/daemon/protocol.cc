/*
 * Translates between raw bytes and the structures the daemon works with: message headers, shell
 * packets, service names, sync records, stat lines and the device settings behind the banner.
 * Integers in the binary formats pass through the same little-endian helpers, so both directions
 * agree on layout. Decoders that return an optional give nullopt for input they cannot accept.
 * ShellPacketParser alone keeps state between calls: bytes go in through Feed in pieces of any
 * size, and Next is called repeatedly until it has no complete packet left.
 */
#include "protocol.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace simdevice {
namespace {

// Writes the least significant byte first whatever the host's byte order: 0x01020304 becomes 04 03
// 02 01.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
// The caller must ensure that four bytes exist at `at`. The uint8_t cast stops a byte such as 0xff
// from being sign-extended over the higher bits.
uint32_t Get32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
  return v;
}

// Accepts a number only if it fills the whole text, so "12x", an empty string and a value too
// large for T all fail.
template <typename T>
bool ParseNumber(std::string_view s, T& out, int base = 10) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

}  // namespace

uint32_t Checksum(std::string_view payload) {
  uint32_t sum = 0;
  // The bytes are added as unsigned, so 0xff counts as 255 and not as -1 where char is signed.
  for (unsigned char c : payload) sum += c;
  return sum;
}

std::string EncodeMessage(uint32_t command, uint32_t arg0, uint32_t arg1,
                          std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  Put32(out, command);
  Put32(out, arg0);
  Put32(out, arg1);
  Put32(out, uint32_t(payload.size()));
  Put32(out, Checksum(payload));
  // The last word is the command with all bits inverted; DecodeHeader uses this relation to
  // recognise a genuine header.
  Put32(out, command ^ 0xffffffffu);
  out.append(payload);
  return out;
}

std::optional<MessageHeader> DecodeHeader(std::string_view b, uint32_t max_payload) {
  if (b.size() < kHeaderSize) return std::nullopt;
  MessageHeader h{Get32(b, 0), Get32(b, 4), Get32(b, 8), Get32(b, 12), Get32(b, 16), Get32(b, 20)};
  if (h.magic != (h.command ^ 0xffffffffu)) return std::nullopt;
  // A length equal to max_payload still passes; only a larger one is refused.
  if (h.data_length > max_payload) return std::nullopt;
  return h;
}

std::string CommandName(uint32_t command) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = char((command >> (8 * i)) & 0xff);
    // Bytes outside printable ASCII become '?', so the name is always four visible characters or
    // spaces.
    s.push_back(c >= 32 && c < 127 ? c : '?');
  }
  return s;
}

// The layout is one id byte, a four-byte length and then the data, so "hi" makes a packet of 7
// bytes.
std::string EncodeShellPacket(uint8_t id, std::string_view data) {
  std::string out;
  out.reserve(5 + data.size());
  out.push_back(char(id));
  Put32(out, uint32_t(data.size()));
  out.append(data);
  return out;
}

void ShellPacketParser::Feed(std::string_view bytes) {
  if (!broken_) buffer_.append(bytes);
}

std::optional<ShellPacket> ShellPacketParser::Next() {
  if (broken_ || buffer_.size() < 5) return std::nullopt;
  uint32_t len = Get32(buffer_, 1);
  // Past a bad length there is no way to find where the next packet starts, so the parser drops
  // its buffer and ignores all later input.
  if (len > max_length_) {
    broken_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  // An incomplete packet stays buffered for a later Feed: with a length of 3, nothing is returned
  // until 8 bytes have arrived.
  if (buffer_.size() < 5 + size_t(len)) return std::nullopt;
  ShellPacket p{uint8_t(buffer_[0]), buffer_.substr(5, len)};
  buffer_.erase(0, 5 + size_t(len));
  return p;
}

ServiceRequest ParseService(std::string_view s) {
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  ServiceRequest r;
  if (s == "sync:") {
    r.kind = ServiceRequest::kSync;
    return r;
  }
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return r;
  std::string_view name = s.substr(0, colon);
  // The split is at the first colon, so the command keeps its own: "shell:echo a:b" yields "echo
  // a:b".
  r.command = std::string(s.substr(colon + 1));
  if (name == "exec") {
    r.kind = ServiceRequest::kShell;
    r.mode = ShellMode::kExec;
    return r;
  }
  // "shell" followed by comma-separated options: v2, raw, pty, TERM=...
  if (name.substr(0, 5) != "shell" || (name.size() > 5 && name[5] != ',')) return r;
  r.kind = ServiceRequest::kShell;
  r.mode = ShellMode::kRaw;
  // Skips "shell" and its comma. The min keeps substr in range for a plain "shell", which has 5
  // characters and therefore no options.
  std::string_view opts = name.substr(std::min<size_t>(name.size(), 6));
  while (!opts.empty()) {
    auto comma = opts.find(',');
    std::string_view opt = opts.substr(0, comma);
    // Only v2 changes the mode; other options are passed over.
    if (opt == "v2") r.mode = ShellMode::kV2;
    if (comma == std::string_view::npos) break;
    opts.remove_prefix(comma + 1);
  }
  return r;
}

std::optional<SyncRequest> DecodeSyncRequest(std::string_view b) {
  if (b.size() < 8) return std::nullopt;
  std::string id(b.substr(0, 4));
  for (char c : id)
    if (c < 'A' || c > 'Z') {
      if (c < '0' || c > '9') return std::nullopt;
    }
  return SyncRequest{id, Get32(b, 4)};
}

std::optional<SendTarget> ParseSendTarget(std::string_view arg) {
  // The last comma separates the mode, because a path may contain commas: "/sdcard/a,b,33188"
  // gives the path "/sdcard/a,b" and the decimal mode 33188.
  auto comma = arg.rfind(',');
  if (comma == std::string_view::npos || comma == 0) return std::nullopt;
  uint32_t mode;
  if (!ParseNumber(arg.substr(comma + 1), mode)) return std::nullopt;
  return SendTarget{std::string(arg.substr(0, comma)), mode};
}

std::optional<FileStat> ParseStatLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::vector<std::string_view> f;
  while (!line.empty()) {
    auto sp = line.find(' ');
    f.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  // Two spaces in a row produce an empty field, which makes either this count or the number
  // parsing fail.
  if (f.size() != 10) return std::nullopt;
  FileStat st;
  // The mode is read as hexadecimal without a 0x prefix, the other nine fields as decimal.
  bool ok = ParseNumber(f[0], st.mode, 16) && ParseNumber(f[1], st.size) &&
            ParseNumber(f[2], st.mtime) && ParseNumber(f[3], st.atime) &&
            ParseNumber(f[4], st.ctime) && ParseNumber(f[5], st.ino) &&
            ParseNumber(f[6], st.dev) && ParseNumber(f[7], st.nlink) &&
            ParseNumber(f[8], st.uid) && ParseNumber(f[9], st.gid);
  if (!ok) return std::nullopt;
  return st;
}

namespace {
// Shared by the stat and directory entry replies. It writes 68 bytes, and their order and widths
// are the wire format.
void PutStatV2Body(std::string& out, const FileStat& st) {
  Put32(out, uint32_t(st.error));
  Put64(out, st.dev);
  Put64(out, st.ino);
  Put32(out, st.mode);
  Put32(out, st.nlink);
  Put32(out, st.uid);
  Put32(out, st.gid);
  Put64(out, st.size);
  Put64(out, uint64_t(st.atime));
  Put64(out, uint64_t(st.mtime));
  Put64(out, uint64_t(st.ctime));
}
}  // namespace

std::string EncodeStatV1(const FileStat& st) {
  std::string out;
  Put32(out, SyncId("STAT"));
  // v1 has no error field: a failed stat is all zeroes.
  Put32(out, st.error ? 0 : st.mode);
  Put32(out, st.error ? 0 : uint32_t(st.size));
  Put32(out, st.error ? 0 : uint32_t(st.mtime));
  return out;
}

std::string EncodeStatV2(uint32_t id, const FileStat& st) {
  std::string out;
  Put32(out, id);
  if (st.error) {
    // A fresh record carries only the error, so no partly filled fields of st reach the client.
    FileStat failed;
    failed.error = st.error;
    PutStatV2Body(out, failed);
  } else {
    PutStatV2Body(out, st);
  }
  return out;
}

std::string EncodeDentV1(const FileStat& st, std::string_view name) {
  std::string out;
  Put32(out, SyncId("DENT"));
  Put32(out, st.mode);
  Put32(out, uint32_t(st.size));
  Put32(out, uint32_t(st.mtime));
  Put32(out, uint32_t(name.size()));
  out.append(name);
  return out;
}

std::string EncodeDentV2(const FileStat& st, std::string_view name) {
  std::string out;
  Put32(out, SyncId("DNT2"));
  PutStatV2Body(out, st);
  Put32(out, uint32_t(name.size()));
  out.append(name);
  return out;
}

std::string EncodeDoneV1() {
  std::string out;
  Put32(out, SyncId("DONE"));
  // Together with the id this is 20 bytes, the length of a DENT record with an empty name.
  out.append(16, '\0');
  return out;
}

std::string EncodeDoneV2() {
  std::string out;
  Put32(out, SyncId("DONE"));
  // The 72 bytes are the 68-byte stat body plus the four-byte name length.
  out.append(72, '\0');  // the rest of a dent_v2 record
  return out;
}

std::string EncodeSyncStatus(uint32_t id, std::string_view message) {
  std::string out;
  Put32(out, id);
  Put32(out, uint32_t(message.size()));
  out.append(message);
  return out;
}

// Recovers an errno from a tool's error text by searching for the system's wording. The first
// candidate found wins, and unrecognised text becomes EIO.
int ErrnoFromMessage(std::string_view message) {
  static const int kCandidates[] = {ENOENT, EACCES, ENOTDIR, EISDIR, ELOOP,  EPERM,
                                    EROFS,  ENOSPC, EEXIST,  EINVAL, ENAMETOOLONG};
  for (int e : kCandidates)
    if (message.find(strerror(e)) != std::string_view::npos) return e;
  return EIO;
}

std::map<std::string, std::string> ParseDeviceConf(std::string_view text) {
  std::map<std::string, std::string> conf;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline consumes the rest of the text, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' separates, so a value may contain more of them. When a key is repeated,
    // the later line replaces the earlier one.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    conf[std::string(key)] = std::string(value);
  }
  return conf;
}

std::string BuildBanner(const std::map<std::string, std::string>& conf) {
  auto get = [&](const char* key, const char* fallback) {
    // A key that is present but empty gets the fallback too, just like a missing one.
    auto it = conf.find(key);
    return it == conf.end() || it->second.empty() ? std::string(fallback) : it->second;
  };
  // adb splits the banner on ';' and '=', so values must not carry them.
  auto clean = [](std::string v) {
    for (char& c : v)
      if (c == ';' || c == '=' || c == ':') c = '_';
    return v;
  };
  return "device::ro.product.name=" + clean(get("product", "sim")) +
         ";ro.product.model=" + clean(get("model", "Simulated")) +
         ";ro.product.device=" + clean(get("device", "sim")) +
         ";features=shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir";
}

}  // namespace simdevice
