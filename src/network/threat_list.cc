#include "network/threat_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::string errno_text(const std::filesystem::path& path, int err) {
  return path.string() + ": " + std::strerror(err);
}

}  // namespace

EntrySet EntrySet::parse(std::string text, CommentRule rule) {
  if (text.size() > UINT32_MAX) throw std::length_error("threat list larger than 4 GiB");
  EntrySet set;
  set.text_ = std::move(text);
  std::vector<uint64_t> hashes;
  for_each_entry(set.text_, rule, [&](size_t offset, size_t length) {
    set.entries_.push_back({uint32_t(offset), uint32_t(length)});
    hashes.push_back(hash_text(set.text_.data() + offset, length));
  });
  size_t capacity = 16;
  while (capacity < set.entries_.size() * 2) capacity *= 2;
  set.slots_.assign(capacity, 0);
  const uint64_t mask = capacity - 1;
  for (uint32_t i = 0; i < set.entries_.size(); ++i) {
    const uint64_t h = hashes[i];
    const uint64_t tag = (h >> 32) << 32;
    const std::string_view text_i = set.entry_text(i);
    for (uint64_t s = h & mask;; s = (s + 1) & mask) {
      uint64_t slot = set.slots_[s];
      if (slot == 0) {
        set.slots_[s] = tag | (uint64_t(i) + 1);
        ++set.distinct_;
        break;
      }
      if ((slot & ~0xffffffffull) == tag && set.entry_text(uint32_t(slot) - 1) == text_i) break;
    }
  }
  return set;
}

bool EntrySet::contains(std::string_view entry) const {
  if (slots_.empty()) return false;
  const uint64_t h = hash_text(entry.data(), entry.size());
  const uint64_t tag = (h >> 32) << 32;
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t s = h & mask;; s = (s + 1) & mask) {
    uint64_t slot = slots_[s];
    if (slot == 0) return false;
    if ((slot & ~0xffffffffull) == tag && entry_text(uint32_t(slot) - 1) == entry) return true;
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
    if (have == out.size()) out.resize(have + 65536);
    ssize_t got = ::read(fd, out.data() + have, out.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err = errno, false;
    }
    if (got == 0) break;
    have += size_t(got);
  }
  out.resize(have);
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
  r.status = static_cast<R::Status>(file.status);
  r.error = std::move(file.error);
  if (file.status == ListRead<std::string>::Status::kRead)
    r.value = std::make_shared<const EntrySet>(EntrySet::parse(std::move(file.value), rule));
  return r;
}

ListRead<std::shared_ptr<const EntrySet>> ThreatListCache::read(const std::filesystem::path& path,
                                                                CommentRule rule) {
  using R = ListRead<std::shared_ptr<const EntrySet>>;
  auto identity_of = [](const struct stat& st) {
    return Identity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim),
                    nanoseconds(st.st_ctim)};
  };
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
  const int64_t settled_before = nanoseconds(now) - settle_.count();
  if (before == identity_of(file.after) && before.mtime_ns < settled_before &&
      before.ctime_ns < settled_before) {
    std::lock_guard lock(mutex_);
    kept_[key] = Kept{before, std::move(set)};
  }
  return r;
}

}  // namespace adbdeck
