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

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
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

// A file's bytes. Unlike a std::string it is not zero-filled before the
// file is read into it, which costs as much as the read for large lists.
class TextBuffer {
 public:
  TextBuffer() = default;
  explicit TextBuffer(std::string_view text);
  // Room for `capacity` bytes; size 0.
  static TextBuffer with_capacity(size_t capacity);
  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void set_size(size_t size) { size_ = size; }
  void reserve(size_t capacity);  // keeps the bytes
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

// The distinct entries of one list, for exact lookups. Lists run to hundreds
// of thousands of lines and are read on every page load, so the set keeps the
// file's bytes and an open-addressing table of offsets into them instead of
// one allocated string per entry.
class EntrySet {
 public:
  EntrySet() = default;
  static EntrySet parse(TextBuffer text, CommentRule rule);
  static EntrySet parse(std::string_view text, CommentRule rule) {
    return parse(TextBuffer(text), rule);
  }

  bool contains(std::string_view entry) const;
  // Distinct entries.
  size_t size() const { return distinct_; }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  void allocate(size_t count);
  void insert(size_t offset, size_t length, uint64_t hash);
  void insert_long(size_t offset, size_t length);
  void grow();
  TextBuffer text_;
  // Open addressing over offsets into text_ (see threat_list.cc).
  std::unique_ptr<uint64_t[], Free> slots_;
  size_t slot_count_ = 0;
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
// so a kept set always equals a fresh read. Callers that miss while another
// caller is already reading the same settled file wait for that one read
// instead of parsing the list again each (a list of millions of lines takes
// hundreds of milliseconds and as much memory again per copy). One per
// service, shared by requests (thread-safe).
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
  using Result = ListRead<std::shared_ptr<const EntrySet>>;
  // A read in progress that later callers of the same file may wait for.
  struct Loading {
    Identity identity;
    std::shared_future<Result> result;
  };
  using Key = std::pair<std::string, CommentRule>;
  static Identity identity_of(const struct stat& st);
  Result read_and_parse(const std::filesystem::path& path, CommentRule rule, const Key& key);
  // Changed no later than `settle` before `now` (nanoseconds since the epoch).
  bool settled(const Identity& identity, int64_t now) const;

  std::chrono::nanoseconds settle_;
  std::mutex mutex_;
  std::map<Key, Kept> kept_;
  std::map<Key, std::shared_ptr<Loading>> loading_;
};

}  // namespace adbdeck
