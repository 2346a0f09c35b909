// Test support: small binary manifests and resource tables written in the
// test, in Android's compiled forms, with the knobs the parsers must cope
// with (UTF-8 or UTF-16 pools, with or without a resource map, sparse,
// 16-bit-offset and compact table entries, several configurations).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace adbdeck::testing {

inline void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void set32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
inline void pad4(std::string& out) {
  while (out.size() % 4) out += '\0';
}

// A chunk: header (type, header size, total size), the rest of the header,
// then the body.
inline std::string chunk(uint16_t type, const std::string& header_rest, const std::string& body) {
  std::string out;
  put16(out, type);
  put16(out, 8 + header_rest.size());
  put32(out, 8 + header_rest.size() + body.size());
  return out + header_rest + body;
}

// UTF-8 text to UTF-16 units (the fixtures' texts are valid UTF-8).
inline std::vector<uint16_t> utf16(const std::string& s) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  return units;
}

inline void put_length8(std::string& out, size_t n) {
  if (n > 0x7F) out += static_cast<char>(0x80 | n >> 8);
  out += static_cast<char>(n & 0xFF);
}

inline std::string string_pool(const std::vector<std::string>& strings, bool utf8) {
  std::string data;
  std::string offsets;
  for (const auto& s : strings) {
    put32(offsets, data.size());
    if (utf8) {
      put_length8(data, utf16(s).size());
      put_length8(data, s.size());
      data += s;
      data += '\0';
    } else {
      std::vector<uint16_t> units = utf16(s);
      if (units.size() > 0x7FFF) {
        put16(data, 0x8000 | units.size() >> 16);
        put16(data, units.size() & 0xFFFF);
      } else {
        put16(data, units.size());
      }
      for (uint16_t u : units) put16(data, u);
      put16(data, 0);
    }
  }
  pad4(data);
  std::string header;
  put32(header, strings.size());
  put32(header, 0);                        // styles
  put32(header, utf8 ? 0x100 : 0);         // flags
  put32(header, 28 + offsets.size());      // strings start, from the chunk
  put32(header, 0);                        // styles start
  return chunk(0x0001, header, offsets + data);
}

struct ManifestFixture {
  enum class Label { kNone, kText, kReference, kTypedString };
  Label label = Label::kReference;
  std::string text;             // kText / kTypedString
  uint32_t resource_id = 0x7f010000;
  bool utf8 = false;
  bool resource_map = true;
  // Attributes of <application> before the label (android:icon, ...).
  int other_attributes = 1;
  // Elements before <application> (uses-permission).
  int elements_before = 1;
  std::string application_name = "application";
};

// <manifest package=...><uses-permission .../>...<application ... android:label=.../>
inline std::string manifest(const ManifestFixture& fx) {
  // Attribute names first, so the resource map covers them, as aapt lays
  // the pool out.
  std::vector<std::string> strings{"icon", "label", "name"};
  const uint32_t kIcon = 0, kLabel = 1, kName = 2;
  auto add = [&strings](const std::string& s) {
    strings.push_back(s);
    return static_cast<uint32_t>(strings.size() - 1);
  };
  uint32_t android = add("http://schemas.android.com/apk/res/android");
  uint32_t manifest_tag = add("manifest");
  uint32_t permission_tag = add("uses-permission");
  uint32_t application_tag = add(fx.application_name);
  uint32_t camera = add("android.permission.CAMERA");
  uint32_t label_text = fx.label == ManifestFixture::Label::kText ||
                                fx.label == ManifestFixture::Label::kTypedString
                            ? add(fx.text)
                            : 0xFFFFFFFF;

  struct Attr {
    uint32_t ns, name, raw;
    uint8_t type;
    uint32_t data;
  };
  auto element = [&](uint32_t name, const std::vector<Attr>& attrs) {
    std::string header;
    put32(header, 1);           // line
    put32(header, 0xFFFFFFFF);  // comment
    std::string body;
    put32(body, 0xFFFFFFFF);    // ns
    put32(body, name);
    put16(body, 20);            // attributeStart
    put16(body, 20);            // attributeSize
    put16(body, attrs.size());
    put16(body, 0);
    put16(body, 0);
    put16(body, 0);
    for (const Attr& a : attrs) {
      put32(body, a.ns);
      put32(body, a.name);
      put32(body, a.raw);
      put16(body, 8);
      body += '\0';
      body += static_cast<char>(a.type);
      put32(body, a.data);
    }
    return chunk(0x0102, header, body);
  };
  auto end_element = [&](uint32_t name) {
    std::string header;
    put32(header, 1);
    put32(header, 0xFFFFFFFF);
    std::string body;
    put32(body, 0xFFFFFFFF);
    put32(body, name);
    return chunk(0x0103, header, body);
  };

  std::string body = string_pool(strings, fx.utf8);
  if (fx.resource_map) {
    std::string ids;
    put32(ids, 0x01010002);  // icon
    put32(ids, 0x01010001);  // label
    put32(ids, 0x01010003);  // name
    body += chunk(0x0180, "", ids);
  }
  body += element(manifest_tag, {});
  for (int i = 0; i < fx.elements_before; ++i) {
    body += element(permission_tag, {{android, kName, camera, 0x03, camera}});
    body += end_element(permission_tag);
  }
  std::vector<Attr> attrs;
  for (int i = 0; i < fx.other_attributes; ++i) attrs.push_back({android, kIcon, 0xFFFFFFFF, 0x01, 0x7f020000});
  switch (fx.label) {
    case ManifestFixture::Label::kNone: break;
    case ManifestFixture::Label::kText: attrs.push_back({android, kLabel, label_text, 0x03, label_text}); break;
    case ManifestFixture::Label::kTypedString:
      // Only the typed value names the string (no raw value).
      attrs.push_back({android, kLabel, 0xFFFFFFFF, 0x03, label_text});
      break;
    case ManifestFixture::Label::kReference:
      attrs.push_back({android, kLabel, 0xFFFFFFFF, 0x01, fx.resource_id});
      break;
  }
  body += element(application_tag, attrs);
  body += end_element(application_tag);
  body += end_element(manifest_tag);
  return chunk(0x0003, "", body);
}

// One string-type resource value: a string of the global pool, or a
// reference to another resource.
struct TableValue {
  uint8_t type = 0x03;
  uint32_t data = 0;
};
inline TableValue str(uint32_t index) { return {0x03, index}; }
inline TableValue ref(uint32_t id) { return {0x01, id}; }

struct TypeChunkFixture {
  std::string locale;  // "" for the default configuration
  std::vector<std::optional<TableValue>> entries;
  enum class Layout { kPlain, kSparse, kOffset16 };
  Layout layout = Layout::kPlain;
  bool compact = false;
};

struct TableFixture {
  std::vector<std::string> values;  // the global string pool
  bool utf8 = true;
  uint32_t package_id = 0x7f;
  uint8_t type_id = 1;  // the "string" type's id
  std::vector<TypeChunkFixture> configs;
  // A type before the string type (drawables), so a lookup must pick the
  // right one.
  bool other_type_first = true;
};

inline std::string type_chunk(uint8_t type_id, const TypeChunkFixture& fx) {
  std::string entries;
  std::vector<std::optional<uint32_t>> offsets;
  for (const auto& e : fx.entries) {
    if (!e) {
      offsets.push_back(std::nullopt);
      continue;
    }
    offsets.push_back(entries.size());
    if (fx.compact) {
      put16(entries, 0);                             // key
      put16(entries, 0x0008 | uint32_t{e->type} << 8);
      put32(entries, e->data);
    } else {
      put16(entries, 8);  // size
      put16(entries, 0);  // flags
      put32(entries, 0);  // key
      put16(entries, 8);
      entries += '\0';
      entries += static_cast<char>(e->type);
      put32(entries, e->data);
    }
  }
  std::string table;
  uint32_t count = fx.entries.size();
  uint8_t flags = 0;
  if (fx.layout == TypeChunkFixture::Layout::kSparse) {
    flags = 0x01;
    count = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (!offsets[i]) continue;
      put16(table, i);
      put16(table, *offsets[i] / 4);
      ++count;
    }
  } else if (fx.layout == TypeChunkFixture::Layout::kOffset16) {
    flags = 0x02;
    for (const auto& o : offsets) put16(table, o ? *o / 4 : 0xFFFF);
    pad4(table);
  } else {
    for (const auto& o : offsets) put32(table, o ? *o : 0xFFFFFFFF);
  }
  // ResTable_config: 64 bytes, the language in bytes 8-9.
  std::string config;
  put32(config, 64);
  config.resize(64, '\0');
  if (fx.locale.size() >= 2) {
    config[8] = fx.locale[0];
    config[9] = fx.locale[1];
  }
  std::string header;
  header += static_cast<char>(type_id);
  header += static_cast<char>(flags);
  put16(header, 0);
  put32(header, count);
  put32(header, 8 + 12 + config.size() + table.size());  // entries start
  header += config;
  return chunk(0x0201, header, table + entries);
}

inline std::string resource_table(const TableFixture& fx) {
  std::string package_body = string_pool({"drawable", "string"}, true);  // type names
  package_body += string_pool({"app_name", "icon"}, true);              // key names
  auto type_spec_chunk = [](uint8_t id, size_t n) {
    std::string header;
    header += static_cast<char>(id);
    header += '\0';
    put16(header, 0);
    put32(header, n);
    std::string flags(n * 4, '\0');
    return chunk(0x0202, header, flags);
  };
  uint8_t other = fx.type_id == 1 ? 2 : 1;
  if (fx.other_type_first) {
    package_body += type_spec_chunk(other, 1);
    // A drawable whose entry 0 would read as string 0 if types were mixed up.
    package_body += type_chunk(other, {"", {TableValue{0x03, 0}}});
  }
  size_t n = 0;
  for (const auto& c : fx.configs) n = std::max(n, c.entries.size());
  package_body += type_spec_chunk(fx.type_id, n);
  for (const auto& c : fx.configs) package_body += type_chunk(fx.type_id, c);

  // ResTable_package: id, name[128] (UTF-16), typeStrings, lastPublicType,
  // keyStrings, lastPublicKey, typeIdOffset.
  std::string package_header;
  put32(package_header, fx.package_id);
  std::string name(256, '\0');
  const std::string pname = "com.example";
  for (size_t i = 0; i < pname.size(); ++i) name[2 * i] = pname[i];
  package_header += name;
  put32(package_header, 288);  // typeStrings: right after the header
  put32(package_header, 2);
  put32(package_header, 0);    // keyStrings, patched below
  put32(package_header, 2);
  put32(package_header, 0);
  std::string package = chunk(0x0200, package_header, package_body);
  // keyStrings: after the type strings pool.
  uint32_t type_pool_size = 0;
  for (int i = 3; i >= 0; --i) type_pool_size = type_pool_size << 8 | static_cast<uint8_t>(package[288 + 4 + i]);
  set32(package, 8 + 4 + 256 + 8, 288 + type_pool_size);

  std::string header;
  put32(header, 1);  // package count
  return chunk(0x0002, header, string_pool(fx.values, fx.utf8) + package);
}

// As toybox's base64 prints it: 76 characters a line.
inline std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out, line;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    line += abc[n >> 18 & 63];
    line += abc[n >> 12 & 63];
    line += i + 1 < bytes.size() ? abc[n >> 6 & 63] : '=';
    line += i + 2 < bytes.size() ? abc[n & 63] : '=';
    if (line.size() == 76) {
      out += line + "\n";
      line.clear();
    }
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

}  // namespace adbdeck::testing
