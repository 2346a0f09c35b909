// Threat list files (malware/malicious_ips.txt, malware/malware_hash.txt):
// one entry per line, lines ending in LF, CR LF or CR, blank lines ignored,
// comment lines beginning with "#". An entry is its line without white space
// at either end and is compared as exact text.
//
// The readers differ in where they look for "#": the socket matcher tests the
// trimmed line, the list route and the digest scan the line as read (so an
// indented "# x" is an entry there). Both rules are kept because each reader
// is answerable for what it shows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace adbdeck {

enum class CommentRule {
  kTrimmedLine,  // "#" after leading white space also makes a comment
  kLineAsRead,   // only "#" as the line's very first character
};

inline constexpr const char* kAddressListPath = "malware/malicious_ips.txt";
inline constexpr const char* kDigestListPath = "malware/malware_hash.txt";

// The distinct entries of one list, for exact lookups. Lists run to hundreds
// of thousands of lines and are read on every page load, so the set keeps the
// file's bytes and an open-addressing table of offsets into them instead of
// one allocated string per entry.
class EntrySet {
 public:
  EntrySet() = default;
  static EntrySet parse(std::string text, CommentRule rule);

  bool contains(std::string_view entry) const;
  // Distinct entries.
  size_t size() const { return distinct_; }

 private:
  void insert(size_t offset, size_t length);
  void grow();
  std::string text_;
  // Open addressing over offsets into text_ (see threat_list.cc).
  std::vector<uint64_t> slots_;
  std::unordered_set<std::string> long_entries_;
  size_t distinct_ = 0;
};

// Every entry in file order, repeats included (the list route's reader).
std::vector<std::string> parse_entry_list(std::string_view text, CommentRule rule);

// What reading a list file gave.
template <typename T>
struct ListRead {
  enum class Status { kRead, kMissing, kFailed };
  Status status = Status::kFailed;
  T value{};
  std::string error;  // for kFailed: the reason
};

// Reads a whole file; kMissing when nothing exists at `path`.
ListRead<std::string> read_list_file(const std::filesystem::path& path);

ListRead<std::shared_ptr<const EntrySet>> read_entry_set(const std::filesystem::path& path,
                                                         CommentRule rule);

// Keeps the last set read from each file and hands it out again while the
// file is unchanged: same device, inode, size, modification and change time.
// A file changed within `settle` of its reading is not kept, since a second
// change inside the file system's clock tick would leave all of those equal;
// so a kept set always equals a fresh read. One per service, shared by
// requests (thread-safe).
class ThreatListCache {
 public:
  explicit ThreatListCache(std::chrono::nanoseconds settle = std::chrono::seconds(2))
      : settle_(settle) {}
  ListRead<std::shared_ptr<const EntrySet>> read(const std::filesystem::path& path,
                                                 CommentRule rule);

 private:
  struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    int64_t mtime_ns;
    int64_t ctime_ns;
    bool operator==(const Identity&) const = default;
  };
  struct Kept {
    Identity identity;
    std::shared_ptr<const EntrySet> set;
  };
  std::chrono::nanoseconds settle_;
  std::mutex mutex_;
  std::map<std::pair<std::string, CommentRule>, Kept> kept_;
};

}  // namespace adbdeck
