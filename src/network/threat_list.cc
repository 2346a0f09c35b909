/*
 * Turns a list file into entries, either as a plain vector or as a set for exact lookups, and
 * caches those sets. One line splitter, for_each_entry, feeds both forms by offset and length, so
 * they agree on what an entry is under the same rule. EntrySet::parse takes over the text and
 * inserts entries as packed slots pointing into it, and contains walks the same probe path with
 * the same hash. read_fd takes the file's identity on both sides of the read, and
 * ThreatListCache::read compares the two before it keeps a set.
 */
#include "network/threat_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace adbdeck {
namespace {

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Calls `take(offset, length)` for each entry of `text`, in file order.
template <typename Take>
void for_each_entry(std::string_view text, CommentRule rule, Take take) {
  const char* const base = text.data();
  const size_t n = text.size();
  // Files written on Unix have no CR at all; then a line ends only at LF and
  // memchr finds it. Otherwise a line also ends at a lone CR.
  const bool has_cr = n > 0 && std::memchr(base, '\r', n) != nullptr;
  size_t pos = 0;
  while (pos < n) {
    size_t end, next;
    if (!has_cr) {
      const void* nl = std::memchr(base + pos, '\n', n - pos);
      end = nl ? size_t(static_cast<const char*>(nl) - base) : n;
      // For a last line without LF this is n + 1, which still ends the loop.
      next = end + 1;
    } else {
      end = pos;
      while (end < n && base[end] != '\n' && base[end] != '\r') ++end;
      next = end + 1;
      // CR LF counts as one line end: in "a\r\nb", end is 1 and next moves from 2 to 3.
      if (end < n && base[end] == '\r' && next < n && base[next] == '\n') ++next;
    }
    size_t b = pos, e = end;
    // Must be taken before trimming, which moves b past any indentation.
    const bool raw_comment = b < e && base[b] == '#';
    while (b < e && is_space(base[b])) ++b;
    while (e > b && is_space(base[e - 1])) --e;
    pos = next;
    if (b == e) continue;
    // The line " # x" is dropped under kTrimmedLine, but under kLineAsRead it becomes the entry "#
    // x".
    if (rule == CommentRule::kLineAsRead ? raw_comment : base[b] == '#') continue;
    take(b, e - b);
  }
}

inline uint64_t mum(uint64_t a, uint64_t b) {
  __uint128_t r = static_cast<__uint128_t>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

inline uint64_t load64(const char* p) {
  uint64_t v;
  // memcpy because p may have any alignment; entries start anywhere in the text.
  std::memcpy(&v, p, 8);
  return v;
}

// A fast non-cryptographic hash over the whole text (every byte counts, so
// entries that share a prefix or suffix still spread).
uint64_t hash_text(const char* p, size_t n) {
  constexpr uint64_t k0 = 0x9e3779b97f4a7c15ull, k1 = 0xbf58476d1ce4e5b9ull;
  uint64_t h = mum(n ^ k0, k1);
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 < n; i += 8) h = mum(h ^ load64(p + i), k0);
    // The last eight bytes may overlap the previous block: for n = 12 the loop takes bytes 0 to 7
    // and this takes 4 to 11. No byte past the entry is read.
    h = mum(h ^ load64(p + n - 8), k1);
  } else {
    uint64_t v = 0;
    // The unused bytes of v stay zero. The length is already mixed into h, so "a" and "a" followed
    // by a zero byte start from different seeds.
    std::memcpy(&v, p, n);
    h = mum(h ^ v, k0);
  }
  return h;
}

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::string errno_text(const std::filesystem::path& path, int err) {
  return path.string() + ": " + std::strerror(err);
}

}  // namespace

namespace {

// A slot: the entry's offset in the text (32 bits), its length (16 bits) and
// 16 more bits of its hash, so that most probes settle without touching the
// text. An empty slot is 0 (an entry is never empty).
constexpr uint64_t kLongEntry = 0xffff;  // longer entries live in a side set

// Needs an offset below 2^32 and a length below 2^16, or the fields would run into each other.
// parse and insert enforce these bounds.
inline uint64_t make_slot(uint64_t offset, uint64_t length, uint64_t hash) {
  return offset | (length << 32) | ((hash >> 48) << 48);
}
inline uint32_t slot_offset(uint64_t slot) { return uint32_t(slot); }
inline uint32_t slot_length(uint64_t slot) { return uint32_t((slot >> 32) & 0xffff); }
inline uint64_t slot_tag(uint64_t slot) { return slot >> 48; }

}  // namespace

void EntrySet::insert(size_t offset, size_t length) {
  // contains must use the same bound, or it would search the wrong container.
  if (length >= kLongEntry) {
    if (long_entries_.insert(text_.substr(offset, length)).second) ++distinct_;
    return;
  }
  // Keeps the table at most half full, so that a probe always meets an empty slot and ends. With
  // 16 slots the ninth distinct entry triggers growth. Long entries count in distinct_ too, which
  // can only make growth come earlier.
  if ((distinct_ + 1) * 2 > slots_.size()) grow();
  const char* p = text_.data() + offset;
  const uint64_t h = hash_text(p, length);
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t s = h & mask;; s = (s + 1) & mask) {
    const uint64_t slot = slots_[s];
    if (slot == 0) {
      slots_[s] = make_slot(offset, length, h);
      ++distinct_;
      return;
    }
    // Tag and length are compared first because they need no access to the text. On a full match
    // the entry is a repeat, and the first offset stays.
    if (slot_tag(slot) == (h >> 48) && slot_length(slot) == length &&
        std::memcmp(text_.data() + slot_offset(slot), p, length) == 0)
      return;
  }
}

void EntrySet::grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    // A slot holds only the top 16 bits of the hash, while the position comes from the low bits,
    // so the hash is computed again from the text. Entries are already distinct, so finding an
    // empty slot is enough.
    uint64_t s = hash_text(text_.data() + slot_offset(slot), slot_length(slot)) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = slot;
  }
}

EntrySet EntrySet::parse(std::string text, CommentRule rule) {
  // Slots store offsets in 32 bits.
  if (text.size() >= UINT32_MAX) throw std::length_error("threat list of 4 GiB or more");
  EntrySet set;
  set.text_ = std::move(text);
  // Size the table from the line length at the start of the file, so that
  // it seldom has to grow.
  const size_t sample = std::min<size_t>(set.text_.size(), 65536);
  size_t sample_lines = 1;
  for (size_t i = 0; i < sample; ++i) sample_lines += set.text_[i] == '\n';
  // A 1,000,000-byte file of 16-byte lines has 4096 LFs in its sample, so sample_lines is 4097,
  // the line length comes out as 15 and the estimate as 66666. The loop below then stops at 262144
  // slots, the first power of two not below 149998. A low estimate only costs calls to grow.
  const size_t estimate = set.text_.size() / std::max<size_t>(1, sample / sample_lines);
  size_t capacity = 16;
  while (capacity < estimate * 2 + estimate / 4) capacity *= 2;
  set.slots_.assign(capacity, 0);
  for_each_entry(set.text_, rule,
                 [&](size_t offset, size_t length) { set.insert(offset, length); });
  return set;
}

bool EntrySet::contains(std::string_view entry) const {
  // A default-constructed set has no slots, so without the distinct_ test the mask would wrap
  // around and the probe would read outside the table.
  if (entry.empty() || distinct_ == 0) return false;
  if (entry.size() >= kLongEntry) return long_entries_.count(std::string(entry)) > 0;
  const uint64_t h = hash_text(entry.data(), entry.size());
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t s = h & mask;; s = (s + 1) & mask) {
    const uint64_t slot = slots_[s];
    // Entries are never removed, so an empty slot proves that the entry was not placed further
    // along.
    if (slot == 0) return false;
    if (slot_tag(slot) == (h >> 48) && slot_length(slot) == entry.size() &&
        std::memcmp(text_.data() + slot_offset(slot), entry.data(), entry.size()) == 0)
      return true;
  }
}

std::vector<std::string> parse_entry_list(std::string_view text, CommentRule rule) {
  std::vector<std::string> entries;
  for_each_entry(text, rule,
                 [&](size_t offset, size_t length) { entries.emplace_back(text.substr(offset, length)); });
  return entries;
}

namespace {

// Reads the open file whole; its identity before and after says whether it
// changed meanwhile.
bool read_fd(int fd, std::string& out, struct stat& before, struct stat& after, int& err) {
  if (fstat(fd, &before) != 0) return err = errno, false;
  if (S_ISDIR(before.st_mode)) return err = EISDIR, false;
  out.resize(size_t(before.st_size));
  size_t have = 0;
  for (;;) {
    // A read into a full buffer would ask for zero bytes and look like the end of the file.
    // Growing first also covers files that are longer than their reported size.
    if (have == out.size()) out.resize(have + 65536);
    ssize_t got = ::read(fd, out.data() + have, out.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err = errno, false;
    }
    if (got == 0) break;
    have += size_t(got);
  }
  // Cuts off unused room, which would otherwise be parsed as zero bytes.
  out.resize(have);
  if (fstat(fd, &after) != 0) return err = errno, false;
  return true;
}

template <typename T>
ListRead<T> missing_or_failed(const std::filesystem::path& path, int err) {
  ListRead<T> r;
  // Only ENOENT counts as missing; other errors, such as denied permission, are failures. The
  // error text is filled in for both.
  r.status = err == ENOENT ? ListRead<T>::Status::kMissing : ListRead<T>::Status::kFailed;
  r.error = errno_text(path, err);
  return r;
}

struct FileRead {
  ListRead<std::string> read;
  struct stat before {}, after{};
};

FileRead read_file_with_identity(const std::filesystem::path& path) {
  FileRead f;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    f.read = missing_or_failed<std::string>(path, errno);
    return f;
  }
  int err = 0;
  bool ok = read_fd(fd, f.read.value, f.before, f.after, err);
  ::close(fd);
  if (!ok) {
    f.read.value.clear();
    // The file was opened, so an ENOENT from here on must not be reported as a missing file; EIO
    // makes it a failure.
    f.read = missing_or_failed<std::string>(path, err == ENOENT ? EIO : err);
    return f;
  }
  f.read.status = ListRead<std::string>::Status::kRead;
  return f;
}

}  // namespace

ListRead<std::string> read_list_file(const std::filesystem::path& path) {
  return read_file_with_identity(path).read;
}

ListRead<std::shared_ptr<const EntrySet>> read_entry_set(const std::filesystem::path& path,
                                                         CommentRule rule) {
  using R = ListRead<std::shared_ptr<const EntrySet>>;
  auto file = read_list_file(path);
  R r;
  // The two Status types are distinct but come from the same template, so their values correspond.
  r.status = static_cast<R::Status>(file.status);
  r.error = std::move(file.error);
  if (file.status == ListRead<std::string>::Status::kRead)
    r.value = std::make_shared<const EntrySet>(EntrySet::parse(std::move(file.value), rule));
  return r;
}

// The lock covers only the map, not the reading and parsing, so a slow file does not hold up other
// requests. Two requests that both miss may each parse the file, and the later store replaces the
// earlier one. Callers share the set by pointer, so it lives on after being replaced here.
ListRead<std::shared_ptr<const EntrySet>> ThreatListCache::read(const std::filesystem::path& path,
                                                                CommentRule rule) {
  using R = ListRead<std::shared_ptr<const EntrySet>>;
  auto identity_of = [](const struct stat& st) {
    return Identity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim),
                    nanoseconds(st.st_ctim)};
  };
  // The rule is part of the key because the same file can give different sets under the two rules.
  const auto key = std::make_pair(path.string(), rule);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    std::lock_guard lock(mutex_);
    kept_.erase(key);
    return missing_or_failed<std::shared_ptr<const EntrySet>>(path, err);
  }
  {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(key);
    if (it != kept_.end() && it->second.identity == identity_of(st)) {
      R r;
      r.status = R::Status::kRead;
      r.value = it->second.set;
      return r;
    }
  }
  // Taken before the read, so that time spent reading cannot make a recent change look settled.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  FileRead file = read_file_with_identity(path);
  R r;
  r.status = static_cast<R::Status>(file.read.status);
  r.error = std::move(file.read.error);
  if (r.status != R::Status::kRead) return r;
  auto set = std::make_shared<const EntrySet>(EntrySet::parse(std::move(file.read.value), rule));
  r.value = set;
  const Identity before = identity_of(file.before);
  // With a settle time of 2 s, a file changed at 10.0 s and read at 11.5 s gives 9.5 s here and is
  // not kept; read at 12.5 s it gives 10.5 s and is kept.
  const int64_t settled_before = nanoseconds(now) - settle_.count();
  if (before == identity_of(file.after) && before.mtime_ns < settled_before &&
      before.ctime_ns < settled_before) {
    std::lock_guard lock(mutex_);
    kept_[key] = Kept{before, std::move(set)};
  }
  return r;
}

}  // namespace adbdeck
