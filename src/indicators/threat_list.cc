#include "indicators/threat_list.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "base/text.h"

namespace adbdeck {
namespace {

// The first LF at or after `pos`, or `n`. Address lines are short (7 to 39
// bytes), where eight bytes at a time beat a call of memchr; longer lines
// go on with memchr.
inline size_t find_line_feed(const char* base, size_t pos, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  constexpr uint64_t kFeeds = kOnes * '\n';
  for (const size_t stop = std::min(n, pos + 32); pos + 8 <= stop;) {
    uint64_t word;
    std::memcpy(&word, base + pos, 8);
    const uint64_t x = word ^ kFeeds;  // a zero byte where the LF is
    const uint64_t found = (x - kOnes) & ~x & kHighs;
    if (found) return pos + size_t(__builtin_ctzll(found) / 8);
    pos += 8;
  }
  const void* nl = pos < n ? std::memchr(base + pos, '\n', n - pos) : nullptr;
  return nl ? size_t(static_cast<const char*>(nl) - base) : n;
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
      end = find_line_feed(base, pos, n);
      next = end + 1;
    } else {
      end = pos;
      while (end < n && base[end] != '\n' && base[end] != '\r') ++end;
      next = end + 1;
      if (end < n && base[end] == '\r' && next < n && base[next] == '\n') ++next;
    }
    size_t b = pos, e = end;
    const bool raw_comment = b < e && base[b] == '#';
    while (b < e && is_space(base[b])) ++b;
    while (e > b && is_space(base[e - 1])) --e;
    pos = next;
    if (b == e) continue;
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
    h = mum(h ^ load64(p + n - 8), k1);
  } else {
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = mum(h ^ v, k0);
  }
  return h;
}

template <typename T>
T* zeroed_table(size_t count) {
  const size_t bytes = count * sizeof(T);
  // Fresh zeroed pages from the kernel (calloc skips its own clearing for
  // them); large tables ask for transparent huge pages, one fault per 2 MiB
  // instead of one per 4 KiB.
  void* p = std::calloc(count, sizeof(T));
  if (!p) throw std::bad_alloc();
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (bytes >= (size_t(2) << 20) && end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  return static_cast<T*>(p);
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

inline uint64_t make_slot(uint64_t offset, uint64_t length, uint64_t hash) {
  return offset | (length << 32) | ((hash >> 48) << 48);
}
inline uint32_t slot_offset(uint64_t slot) { return uint32_t(slot); }
inline uint32_t slot_length(uint64_t slot) { return uint32_t((slot >> 32) & 0xffff); }
inline uint64_t slot_tag(uint64_t slot) { return slot >> 48; }

}  // namespace

TextBuffer::TextBuffer(std::string_view text) {
  reserve(text.size());
  if (!text.empty()) std::memcpy(data_.get(), text.data(), text.size());
  size_ = text.size();
}

TextBuffer TextBuffer::with_capacity(size_t capacity) {
  TextBuffer b;
  b.reserve(capacity);
  return b;
}

void TextBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_ && data_) return;
  std::unique_ptr<char[]> bigger(new char[std::max<size_t>(capacity, 1)]);
  if (size_) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

void EntrySet::allocate(size_t count) {
  slots_.reset(zeroed_table<uint64_t>(count));
  slot_count_ = count;
}

void EntrySet::insert_long(size_t offset, size_t length) {
  if (long_entries_.insert(std::string(text_.view().substr(offset, length))).second) ++distinct_;
}

void EntrySet::insert(size_t offset, size_t length, uint64_t h) {
  if ((distinct_ + 1) * 2 > slot_count_) grow();
  const char* p = text_.view().data() + offset;
  const uint64_t mask = slot_count_ - 1;
  for (uint64_t s = h & mask;; s = (s + 1) & mask) {
    const uint64_t slot = slots_[s];
    if (slot == 0) {
      slots_[s] = make_slot(offset, length, h);
      ++distinct_;
      return;
    }
    if (slot_tag(slot) == (h >> 48) && slot_length(slot) == length &&
        std::memcmp(text_.view().data() + slot_offset(slot), p, length) == 0)
      return;
  }
}

void EntrySet::grow() {
  auto old = std::move(slots_);
  const size_t old_count = slot_count_;
  allocate(std::max<size_t>(16, old_count * 2));
  const uint64_t mask = slot_count_ - 1;
  for (size_t i = 0; i < old_count; ++i) {
    const uint64_t slot = old[i];
    if (slot == 0) continue;
    uint64_t s = hash_text(text_.view().data() + slot_offset(slot), slot_length(slot)) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = slot;
  }
}

EntrySet EntrySet::parse(TextBuffer text, CommentRule rule) {
  if (text.size() >= UINT32_MAX) throw std::length_error("threat list of 4 GiB or more");
  EntrySet set;
  set.text_ = std::move(text);
  const std::string_view all = set.text_.view();

  // Size the table from the line length at the start of the file, so that
  // it seldom has to grow.
  const size_t sample = std::min<size_t>(all.size(), 65536);
  size_t sample_lines = 1;
  for (size_t i = 0; i < sample; ++i) sample_lines += all[i] == '\n';
  const size_t estimate = all.size() / std::max<size_t>(1, sample / sample_lines);
  size_t capacity = 16;
  while (capacity < estimate * 2 + estimate / 4) capacity *= 2;
  set.allocate(capacity);

  // Each entry's slot is fetched from memory while the entries before it
  // are put in: inserting waits on memory far more than on arithmetic.
  constexpr size_t kAhead = 16;
  uint32_t offsets[kAhead], lengths[kAhead];
  uint64_t hashes[kAhead];
  size_t n = 0;
  for_each_entry(all, rule, [&](size_t offset, size_t length) {
    if (length >= kLongEntry) return set.insert_long(offset, length);
    const size_t i = n % kAhead;
    if (n >= kAhead) set.insert(offsets[i], lengths[i], hashes[i]);
    const uint64_t h = hash_text(all.data() + offset, length);
    __builtin_prefetch(&set.slots_[h & (set.slot_count_ - 1)], 1);
    offsets[i] = uint32_t(offset);
    lengths[i] = uint32_t(length);
    hashes[i] = h;
    ++n;
  });
  for (size_t k = n > kAhead ? n - kAhead : 0; k < n; ++k)
    set.insert(offsets[k % kAhead], lengths[k % kAhead], hashes[k % kAhead]);
  return set;
}

bool EntrySet::contains(std::string_view entry) const {
  if (entry.empty() || distinct_ == 0) return false;
  if (entry.size() >= kLongEntry) return long_entries_.count(std::string(entry)) > 0;
  const uint64_t h = hash_text(entry.data(), entry.size());
  const uint64_t mask = slot_count_ - 1;
  for (uint64_t s = h & mask;; s = (s + 1) & mask) {
    const uint64_t slot = slots_[s];
    if (slot == 0) return false;
    if (slot_tag(slot) == (h >> 48) && slot_length(slot) == entry.size() &&
        std::memcmp(text_.view().data() + slot_offset(slot), entry.data(), entry.size()) == 0)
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
bool read_fd(int fd, TextBuffer& out, struct stat& before, struct stat& after, int& err) {
  if (fstat(fd, &before) != 0) return err = errno, false;
  if (S_ISDIR(before.st_mode)) return err = EISDIR, false;
  // One byte more than the file holds, so that the read that meets the end
  // finds room and nothing is copied again.
  out = TextBuffer::with_capacity(size_t(before.st_size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == out.capacity()) out.reserve(have * 2 + 65536);
    ssize_t got = ::read(fd, out.data() + have, out.capacity() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err = errno, false;
    }
    if (got == 0) break;
    have += size_t(got);
    out.set_size(have);
  }
  if (fstat(fd, &after) != 0) return err = errno, false;
  return true;
}

template <typename T>
ListRead<T> missing_or_failed(const std::filesystem::path& path, int err) {
  ListRead<T> r;
  r.status = err == ENOENT ? ListRead<T>::Status::kMissing : ListRead<T>::Status::kFailed;
  r.error = errno_text(path, err);
  return r;
}

struct FileRead {
  ListRead<TextBuffer> read;
  struct stat before {}, after{};
};

FileRead read_file_with_identity(const std::filesystem::path& path) {
  FileRead f;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    f.read = missing_or_failed<TextBuffer>(path, errno);
    return f;
  }
  int err = 0;
  bool ok = read_fd(fd, f.read.value, f.before, f.after, err);
  ::close(fd);
  if (!ok) {
    f.read = missing_or_failed<TextBuffer>(path, err == ENOENT ? EIO : err);
    return f;
  }
  f.read.status = ListRead<TextBuffer>::Status::kRead;
  return f;
}

}  // namespace

ListRead<std::string> read_list_file(const std::filesystem::path& path) {
  auto file = read_file_with_identity(path).read;
  ListRead<std::string> r;
  r.status = static_cast<ListRead<std::string>::Status>(file.status);
  r.error = std::move(file.error);
  r.value = std::string(file.value.view());
  return r;
}

ListRead<std::shared_ptr<const EntrySet>> read_entry_set(const std::filesystem::path& path,
                                                         CommentRule rule) {
  using R = ListRead<std::shared_ptr<const EntrySet>>;
  auto file = read_file_with_identity(path).read;
  R r;
  r.status = static_cast<R::Status>(file.status);
  r.error = std::move(file.error);
  if (file.status == ListRead<TextBuffer>::Status::kRead)
    r.value = std::make_shared<const EntrySet>(EntrySet::parse(std::move(file.value), rule));
  return r;
}

namespace {

int64_t now_ns() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

}  // namespace

bool ThreatListCache::settled(const Identity& identity, int64_t now) const {
  const int64_t line = now - settle_.count();
  return identity.mtime_ns < line && identity.ctime_ns < line;
}

ThreatListCache::Identity ThreatListCache::identity_of(const struct stat& st) {
  return Identity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim),
                  nanoseconds(st.st_ctim)};
}

ThreatListCache::Result ThreatListCache::read(const std::filesystem::path& path, CommentRule rule) {
  const Key key{path.string(), rule};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    std::lock_guard lock(mutex_);
    kept_.erase(key);
    return missing_or_failed<std::shared_ptr<const EntrySet>>(path, err);
  }
  const Identity identity = identity_of(st);
  std::promise<Result> promise;
  std::shared_ptr<Loading> mine;
  {
    std::unique_lock lock(mutex_);
    auto it = kept_.find(key);
    if (it != kept_.end() && it->second.identity == identity) {
      Result r;
      r.status = Result::Status::kRead;
      r.value = it->second.set;
      return r;
    }
    // Joining a read already under way is only sound for a settled file:
    // otherwise it may have begun before a change this caller has seen.
    if (settled(identity, now_ns())) {
      auto& slot = loading_[key];
      if (slot && slot->identity == identity) {
        std::shared_future<Result> result = slot->result;
        lock.unlock();
        return result.get();
      }
      mine = slot = std::make_shared<Loading>(Loading{identity, promise.get_future().share()});
    }
  }
  auto finish = [&] {
    if (!mine) return;
    std::lock_guard lock(mutex_);
    auto it = loading_.find(key);
    if (it != loading_.end() && it->second == mine) loading_.erase(it);
  };
  try {
    Result r = read_and_parse(path, rule, key);
    if (mine) promise.set_value(r);
    finish();
    return r;
  } catch (...) {
    if (mine) promise.set_exception(std::current_exception());
    finish();
    throw;
  }
}

ThreatListCache::Result ThreatListCache::read_and_parse(const std::filesystem::path& path,
                                                        CommentRule rule, const Key& key) {
  const int64_t started = now_ns();
  FileRead file = read_file_with_identity(path);
  Result r;
  r.status = static_cast<Result::Status>(file.read.status);
  r.error = std::move(file.read.error);
  if (r.status != Result::Status::kRead) return r;
  auto set = std::make_shared<const EntrySet>(EntrySet::parse(std::move(file.read.value), rule));
  r.value = set;
  const Identity before = identity_of(file.before);
  if (before == identity_of(file.after) && settled(before, started)) {
    std::lock_guard lock(mutex_);
    kept_[key] = Kept{before, std::move(set)};
  }
  return r;
}

}  // namespace adbdeck
