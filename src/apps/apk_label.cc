#include "apps/apk_label.h"

#include <vector>

namespace adbdeck {
namespace {

// Chunk types of Android's resource formats (ResourceTypes.h).
constexpr uint16_t kStringPoolType = 0x0001;
constexpr uint16_t kTableType = 0x0002;
constexpr uint16_t kXmlType = 0x0003;
constexpr uint16_t kXmlStartElementType = 0x0102;
constexpr uint16_t kXmlResourceMapType = 0x0180;
constexpr uint16_t kTablePackageType = 0x0200;
constexpr uint16_t kTableTypeType = 0x0201;

// Res_value data types.
constexpr uint8_t kTypeReference = 0x01;
constexpr uint8_t kTypeString = 0x03;
constexpr uint8_t kTypeDynamicReference = 0x07;

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr std::string_view kAndroidNamespace = "http://schemas.android.com/apk/res/android";

// A string resource that names another one: how many steps are followed
// before the chain is taken for a loop.
constexpr int kMaxReferenceSteps = 8;
// No label is longer; a pool string claiming more is cut while decoding.
constexpr size_t kMaxStringBytes = 4096;
constexpr size_t kMaxLabelBytes = 256;

// Every read goes through these: out of range gives nullopt.
std::optional<uint8_t> u8_at(std::string_view d, size_t at) {
  if (at >= d.size()) return std::nullopt;
  return static_cast<uint8_t>(d[at]);
}
std::optional<uint16_t> u16_at(std::string_view d, size_t at) {
  if (at > d.size() || d.size() - at < 2) return std::nullopt;
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}
std::optional<uint32_t> u32_at(std::string_view d, size_t at) {
  if (at > d.size() || d.size() - at < 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(d[at + i]);
  return v;
}

// One chunk: its header, and its extent within the buffer. A chunk that
// claims more bytes than the buffer holds (a cut-short download) is kept
// with what there is; `cut` says so, and readers check each field anyway.
struct Chunk {
  uint16_t type = 0;
  size_t start = 0;
  size_t header_size = 0;
  size_t end = 0;  // within the buffer
  bool cut = false;
};

// The chunk at `at`, ending no later than `limit`. A header that cannot be
// one (shorter than itself, a size below its header) ends the walk: nothing
// after it can be placed.
std::optional<Chunk> chunk_at(std::string_view d, size_t at, size_t limit) {
  auto type = u16_at(d, at);
  auto header = u16_at(d, at + 2);
  auto size = u32_at(d, at + 4);
  if (!type || !header || !size || at + 8 > limit) return std::nullopt;
  if (*header < 8 || *size < *header) return std::nullopt;
  Chunk c{*type, at, *header, 0, false};
  if (*size > limit - at) {
    c.end = limit;
    c.cut = true;
  } else {
    c.end = at + *size;
  }
  return c;
}

// Calls `visit` for each child chunk of `parent` in order; `visit` returns
// false to stop.
template <typename Visit>
void for_each_child(std::string_view d, const Chunk& parent, Visit visit) {
  size_t at = parent.start + parent.header_size;
  while (at < parent.end) {
    std::optional<Chunk> c = chunk_at(d, at, parent.end);
    if (!c || !visit(*c) || c->cut) return;
    at = c->end;
  }
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A string pool (ResStringPool_header): its strings read one at a time, on
// demand, since a manifest or table pool may hold thousands of them and one
// is wanted.
class StringPool {
 public:
  static std::optional<StringPool> read(std::string_view d, const Chunk& c) {
    if (c.type != kStringPoolType || c.header_size < 28) return std::nullopt;
    auto count = u32_at(d, c.start + 8);
    auto flags = u32_at(d, c.start + 16);
    auto strings_start = u32_at(d, c.start + 20);
    if (!count || !flags || !strings_start) return std::nullopt;
    StringPool p;
    p.d_ = d;
    p.end_ = c.end;
    p.count_ = *count;
    p.utf8_ = (*flags & 0x100) != 0;
    p.offsets_ = c.start + c.header_size;
    p.strings_ = c.start + static_cast<size_t>(*strings_start);
    return p;
  }

  std::optional<std::string> get(uint32_t index) const {
    if (index >= count_) return std::nullopt;
    size_t slot = offsets_ + size_t{index} * 4;
    if (slot + 4 > end_) return std::nullopt;
    auto offset = u32_at(d_, slot);
    if (!offset) return std::nullopt;
    size_t at = strings_ + *offset;
    if (at < strings_ || at >= end_) return std::nullopt;
    return utf8_ ? utf8_string(at) : utf16_string(at);
  }

 private:
  // UTF-8 pool: the length in UTF-16 units, then in bytes, each one byte,
  // or two with the first's high bit set; then the bytes.
  std::optional<std::string> utf8_string(size_t at) const {
    auto skip_length = [&](size_t& pos) -> std::optional<size_t> {
      auto b0 = u8_at(d_, pos);
      if (!b0 || pos >= end_) return std::nullopt;
      if (*b0 & 0x80) {
        auto b1 = u8_at(d_, pos + 1);
        if (!b1 || pos + 1 >= end_) return std::nullopt;
        pos += 2;
        return size_t{static_cast<size_t>(*b0 & 0x7F) << 8 | *b1};
      }
      pos += 1;
      return size_t{*b0};
    };
    size_t pos = at;
    if (!skip_length(pos)) return std::nullopt;
    auto bytes = skip_length(pos);
    if (!bytes || *bytes > end_ - pos) return std::nullopt;
    return std::string(d_.substr(pos, std::min(*bytes, kMaxStringBytes)));
  }

  // UTF-16 pool: the length in units (one unit, or two with the first's
  // high bit set), then the units.
  std::optional<std::string> utf16_string(size_t at) const {
    auto first = u16_at(d_, at);
    if (!first || at + 2 > end_) return std::nullopt;
    size_t units = *first;
    size_t pos = at + 2;
    if (units & 0x8000) {
      auto second = u16_at(d_, pos);
      if (!second || pos + 2 > end_) return std::nullopt;
      units = (units & 0x7FFF) << 16 | *second;
      pos += 2;
    }
    if (units > (end_ - pos) / 2) return std::nullopt;
    units = std::min(units, kMaxStringBytes);
    std::string out;
    for (size_t i = 0; i < units; ++i) {
      uint32_t u = *u16_at(d_, pos + 2 * i);
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
        uint32_t low = *u16_at(d_, pos + 2 * (i + 1));
        if (low >= 0xDC00 && low < 0xE000) {
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      append_utf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
  }

  std::string_view d_;
  size_t end_ = 0;
  uint32_t count_ = 0;
  bool utf8_ = false;
  size_t offsets_ = 0;
  size_t strings_ = 0;
};

// --- the manifest -----------------------------------------------------------

struct Attribute {
  uint32_t ns = kNoIndex;
  uint32_t name = kNoIndex;
  uint32_t raw = kNoIndex;
  uint8_t type = 0;
  uint32_t data = 0;
};

std::optional<ManifestLabel> application_label(std::string_view d, const Chunk& c,
                                               const StringPool& pool,
                                               const std::vector<uint32_t>& resource_map) {
  // ResXMLTree_attrExt follows the node header.
  size_t ext = c.start + c.header_size;
  auto name = u32_at(d, ext + 4);
  auto attr_start = u16_at(d, ext + 8);
  auto attr_size = u16_at(d, ext + 10);
  auto attr_count = u16_at(d, ext + 12);
  if (!name || !attr_start || !attr_size || !attr_count || ext + 20 > c.end) return std::nullopt;
  if (pool.get(*name) != "application") return std::nullopt;
  ManifestLabel none;
  if (*attr_size < 20) return none;
  for (size_t i = 0; i < *attr_count; ++i) {
    size_t at = ext + *attr_start + i * *attr_size;
    if (at + 20 > c.end) break;
    Attribute a{*u32_at(d, at), *u32_at(d, at + 4), *u32_at(d, at + 8), *u8_at(d, at + 15),
                *u32_at(d, at + 16)};
    // The resource map names the attribute when it covers its name; a
    // manifest without one (or a name past its end) is matched by name and
    // namespace.
    bool is_label;
    if (a.name < resource_map.size()) {
      is_label = resource_map[a.name] == kLabelAttributeId;
    } else {
      is_label = pool.get(a.name) == "label" && pool.get(a.ns) == kAndroidNamespace;
    }
    if (!is_label) continue;
    ManifestLabel label;
    if ((a.type == kTypeReference || a.type == kTypeDynamicReference) && a.data != 0) {
      label.kind = ManifestLabel::Kind::kReference;
      label.resource_id = a.data;
      return label;
    }
    std::optional<std::string> text;
    if (a.type == kTypeString) text = pool.get(a.data);
    if (!text && a.raw != kNoIndex) text = pool.get(a.raw);
    if (!text) return none;
    std::string cleaned = clean_label(*text);
    if (cleaned.empty()) return none;
    label.kind = ManifestLabel::Kind::kText;
    label.text = std::move(cleaned);
    return label;
  }
  return none;
}

// --- the resource table -----------------------------------------------------

struct TableValue {
  uint8_t type = 0;
  uint32_t data = 0;
};

bool is_default_config(std::string_view d, const Chunk& type_chunk) {
  size_t config = type_chunk.start + 20;
  auto size = u32_at(d, config);
  if (!size || *size < 4 || config + *size > type_chunk.end || config + *size > type_chunk.start + type_chunk.header_size) {
    return false;
  }
  for (size_t i = config + 4; i < config + *size; ++i) {
    if (d[i] != 0) return false;
  }
  return true;
}

// The value of entry `index` in one type chunk (ResTable_type), if it has
// one there and it is a plain value.
std::optional<TableValue> entry_value(std::string_view d, const Chunk& c, uint32_t index) {
  constexpr uint8_t kSparse = 0x01;
  constexpr uint8_t kOffset16 = 0x02;
  constexpr uint16_t kEntryComplex = 0x0001;
  constexpr uint16_t kEntryCompact = 0x0008;
  auto flags = u8_at(d, c.start + 9);
  auto count = u32_at(d, c.start + 12);
  auto entries_start = u32_at(d, c.start + 16);
  if (!flags || !count || !entries_start || c.header_size < 20) return std::nullopt;
  size_t offsets = c.start + c.header_size;
  std::optional<size_t> offset;
  if (*flags & kSparse) {
    // Pairs of (entry index, offset / 4), sorted by index.
    size_t lo = 0, hi = *count;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      size_t at = offsets + mid * 4;
      if (at + 4 > c.end) return std::nullopt;
      uint16_t idx = *u16_at(d, at);
      if (idx == index) {
        offset = size_t{*u16_at(d, at + 2)} * 4;
        break;
      }
      if (idx < index) lo = mid + 1;
      else hi = mid;
    }
  } else if (index < *count) {
    if (*flags & kOffset16) {
      size_t at = offsets + size_t{index} * 2;
      if (at + 2 > c.end) return std::nullopt;
      uint16_t v = *u16_at(d, at);
      if (v != 0xFFFF) offset = size_t{v} * 4;
    } else {
      size_t at = offsets + size_t{index} * 4;
      if (at + 4 > c.end) return std::nullopt;
      uint32_t v = *u32_at(d, at);
      if (v != kNoIndex) offset = v;
    }
  }
  if (!offset) return std::nullopt;
  size_t entry = c.start + size_t{*entries_start} + *offset;
  if (entry < c.start || entry + 8 > c.end) return std::nullopt;
  uint16_t entry_flags = *u16_at(d, entry + 2);
  if (entry_flags & kEntryCompact) {
    // The value's type rides in the flags' high byte, its data in the
    // entry's second word.
    return TableValue{static_cast<uint8_t>(entry_flags >> 8), *u32_at(d, entry + 4)};
  }
  if (entry_flags & kEntryComplex) return std::nullopt;
  size_t value = entry + *u16_at(d, entry);
  if (value < entry + 8 || value + 8 > c.end) return std::nullopt;
  return TableValue{*u8_at(d, value + 3), *u32_at(d, value + 4)};
}

struct Table {
  std::string_view d;
  Chunk top;
  std::optional<StringPool> values;  // the global string pool
};

// The value of resource `id`: the default configuration's, else the first.
std::optional<TableValue> lookup(const Table& t, uint32_t id) {
  uint32_t package_id = id >> 24;
  uint8_t type_id = static_cast<uint8_t>(id >> 16 & 0xFF);
  uint32_t entry = id & 0xFFFF;
  if (type_id == 0) return std::nullopt;
  std::optional<TableValue> first;
  std::optional<TableValue> chosen;
  for_each_child(t.d, t.top, [&](const Chunk& package) {
    if (package.type != kTablePackageType) return true;
    auto pid = u32_at(t.d, package.start + 8);
    if (!pid || *pid != package_id) return true;
    for_each_child(t.d, package, [&](const Chunk& c) {
      if (c.type != kTableTypeType || u8_at(t.d, c.start + 8) != type_id) return true;
      std::optional<TableValue> v = entry_value(t.d, c, entry);
      if (!v) return true;
      if (is_default_config(t.d, c)) {
        chosen = v;
        return false;
      }
      if (!first) first = v;
      return true;
    });
    return !chosen;
  });
  return chosen ? chosen : first;
}

}  // namespace

ManifestLabel manifest_label(std::string_view axml) {
  ManifestLabel none;
  std::optional<Chunk> top = chunk_at(axml, 0, axml.size());
  if (!top || top->type != kXmlType) return none;
  std::optional<StringPool> pool;
  std::vector<uint32_t> resource_map;
  std::optional<ManifestLabel> found;
  for_each_child(axml, *top, [&](const Chunk& c) {
    if (c.type == kStringPoolType && !pool) {
      pool = StringPool::read(axml, c);
    } else if (c.type == kXmlResourceMapType && resource_map.empty()) {
      for (size_t at = c.start + c.header_size; at + 4 <= c.end; at += 4) {
        resource_map.push_back(*u32_at(axml, at));
      }
    } else if (c.type == kXmlStartElementType && pool) {
      found = application_label(axml, c, *pool, resource_map);
    }
    return !found;
  });
  return found.value_or(none);
}

std::optional<std::string> resolve_string_resource(std::string_view arsc, uint32_t id) {
  std::optional<Chunk> top = chunk_at(arsc, 0, arsc.size());
  if (!top || top->type != kTableType || top->header_size < 12) return std::nullopt;
  Table t{arsc, *top, std::nullopt};
  for_each_child(arsc, *top, [&](const Chunk& c) {
    if (c.type == kStringPoolType) t.values = StringPool::read(arsc, c);
    return false;  // the global string pool is the table's first chunk
  });
  if (!t.values) return std::nullopt;
  for (int step = 0; step < kMaxReferenceSteps; ++step) {
    std::optional<TableValue> v = lookup(t, id);
    if (!v) return std::nullopt;
    if (v->type == kTypeString) return t.values->get(v->data);
    if ((v->type != kTypeReference && v->type != kTypeDynamicReference) || v->data == 0) {
      return std::nullopt;
    }
    id = v->data;
  }
  return std::nullopt;
}

std::string clean_label(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size() && out.size() < kMaxLabelBytes) {
    auto b = static_cast<uint8_t>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xF4) {
      len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      uint32_t v = b & (0xFF >> (len + 1));
      bool ok = i + len <= text.size();
      for (size_t k = 1; ok && k < len; ++k) {
        auto cb = static_cast<uint8_t>(text[i + k]);
        if ((cb & 0xC0) != 0x80) ok = false;
        else v = v << 6 | (cb & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not text.
      static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000)) {
        cp = v;
      } else {
        len = 1;
      }
    }
    i += len;
    if (cp < 0x20 || cp == 0x7F) cp = ' ';
    append_utf8(out, cp);
  }
  size_t b = out.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return out.substr(b, out.find_last_not_of(' ') - b + 1);
}

}  // namespace adbdeck
