// Writing JSON text straight into one string. A big answer (a folder of
// ten thousand entries) built as a document first costs one small object
// per member, then a dump into a string; written here it costs the one
// string. The text is byte for byte what nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes for the same values,
// so an answer reads the same whichever way it was made.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace adbdeck {

namespace json_text_detail {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF): exactly what nlohmann's decoder accepts.
inline bool well_formed_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    auto at = [&](size_t k) { return i + k < n ? static_cast<unsigned char>(s[i + k]) : 0u; };
    auto cont = [](unsigned c) { return c >= 0x80 && c <= 0xBF; };
    if (b >= 0xC2 && b <= 0xDF) {
      if (!cont(at(1))) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      if (at(1) < lo || at(1) > hi || !cont(at(2))) return false;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
      if (at(1) < lo || at(1) > hi || !cont(at(2)) || !cont(at(3))) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace json_text_detail

// `s` as a JSON string, quotes included. Control characters are escaped
// (\b \t \n \f \r, else \u00xx), as are '"' and '\'; well-formed UTF-8 is
// copied as it is. Text that is not well-formed UTF-8 is rare (a file name
// in another encoding) and goes through nlohmann itself, whose replacement
// rule (U+FFFD where a sequence breaks) it then follows exactly.
inline void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool plain_ascii = true;
  for (char c : s) plain_ascii = plain_ascii && static_cast<unsigned char>(c) < 0x80;
  if (!plain_ascii && !json_text_detail::well_formed_utf8(s)) {
    out += nlohmann::ordered_json(std::string(s))
               .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return;
  }
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// `"name":` for a member name that needs no escaping (a literal).
inline void append_json_key(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

}  // namespace adbdeck
