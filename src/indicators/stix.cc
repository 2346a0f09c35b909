/*
 * Turns the text of a STIX bundle into a flat list of normalised indicators with threat names
 * attached. read_stix_bundle goes over the objects three times: for threat names, for the
 * relationships that point at them, and for the indicators themselves. Each pattern goes to
 * PatternReader, which pulls tokens from Lexer one at a time and collects the values it compares.
 * A pattern is taken whole or not at all, and a refused one is counted as skipped. The values of
 * an accepted pattern are alternatives, so each becomes an indicator of its own.
 */
#include "indicators/stix.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace adbdeck {
namespace {

// --- patterns ---

struct Token {
  // kOther covers characters outside the grammar and malformed quotes. No grammar rule accepts it,
  // so it makes the whole pattern fail without a separate error path.
  enum Type { kOpen, kClose, kParenOpen, kParenClose, kEquals, kString, kWord, kOther, kEnd };
  Type type;
  std::string text;
};

// Splits a pattern into tokens, with i_ at the first character not yet used. It holds only a view,
// so the pattern text must outlive it.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Token next() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    // The position stays put here, so further calls keep returning kEnd.
    if (i_ >= s_.size()) return {Token::kEnd, ""};
    const char c = s_[i_];
    switch (c) {
      case '[': ++i_; return {Token::kOpen, "["};
      case ']': ++i_; return {Token::kClose, "]"};
      case '(': ++i_; return {Token::kParenOpen, "("};
      case ')': ++i_; return {Token::kParenClose, ")"};
      case '=': ++i_; return {Token::kEquals, "="};
      case '\'': return string();
      default: break;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) return word();
    // "!=", "<", "b'..'", numbers and the rest: forms this reader skips.
    ++i_;
    return {Token::kOther, std::string(1, c)};
  }

 private:
  // A quoted constant; "\'" and "\\" are its only escapes.
  Token string() {
    std::string out;
    // The first step skips the opening quote.
    for (++i_; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      if (c == '\\') {
        if (i_ + 1 >= s_.size() || (s_[i_ + 1] != '\'' && s_[i_ + 1] != '\\')) return {Token::kOther, ""};
        // Steps onto the escaped character and takes it as it is, so an escaped quote does not end
        // the constant.
        out += s_[++i_];
      } else if (c == '\'') {
        ++i_;
        return {Token::kString, out};
      } else {
        out += c;
      }
    }
    return {Token::kOther, ""};  // unterminated
  }

  // A keyword or an object path such as file:hashes.'SHA-256'.
  Token word() {
    std::string out;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.') {
        out += c;
        ++i_;
      } else if (c == '\'' && !out.empty() && out.back() == '.') {
        // A quoted path step: keep its text, drop the quotes.
        size_t end = s_.find('\'', i_ + 1);
        if (end == std::string_view::npos) return {Token::kOther, ""};
        // file:hashes.'SHA-256' comes out as file:hashes.SHA-256, which path_kind treats like
        // file:hashes.sha256. A quote is part of a word only right after a dot; elsewhere it ends
        // the word.
        out.append(s_.substr(i_ + 1, end - i_ - 1));
        i_ = end + 1;
      } else {
        break;
      }
    }
    return {Token::kWord, out};
  }

  std::string_view s_;
  size_t i_ = 0;
};

// The digest name of a hashes key: "SHA-256", "sha256", "SHA256" alike.
std::string hash_name(std::string_view key) {
  std::string out;
  for (char c : to_lower_ascii(key)) {
    if (c != '-' && c != '_' && c != '"') out += c;
  }
  return out;
}

// The kind an object path names, or nullopt for one this reader skips.
std::optional<IndicatorKind> path_kind(std::string_view path) {
  const std::string p = to_lower_ascii(path);
  if (p == "app:id") return IndicatorKind::kAppId;
  if (p == "domain-name:value") return IndicatorKind::kDomain;
  if (p == "ipv4-addr:value" || p == "ipv6-addr:value") return IndicatorKind::kAddress;
  // Gives the digest name that follows the prefix, or nullopt if the path does not start with it
  // or has nothing after it.
  auto hashed = [&](std::string_view prefix) -> std::optional<std::string> {
    if (p.size() <= prefix.size() || p.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return hash_name(p.substr(prefix.size()));
  };
  // Other file digests, such as MD5, match no later prefix either and end as nullopt.
  if (auto h = hashed("file:hashes."); h && *h == "sha256") return IndicatorKind::kFileSha256;
  for (std::string_view prefix : {"x509-certificate:hashes.", "app:cert."}) {
    if (auto h = hashed(prefix)) {
      if (*h == "sha1") return IndicatorKind::kCertSha1;
      if (*h == "sha256") return IndicatorKind::kCertSha256;
    }
  }
  return std::nullopt;
}

// Recursive descent over the accepted subset:
//   pattern     := observation ("OR" observation)*
//   observation := "[" comparisons "]" | "(" pattern ")"
//   comparisons := comparison ("OR" comparison)*
//   comparison  := PATH "=" STRING | "(" comparisons ")"
class PatternReader {
 public:
  // Reads the first token ahead. Each rule then expects its first token in tok_ and, on success,
  // leaves tok_ just past its last one.
  explicit PatternReader(std::string_view s) : lex_(s) { advance(); }

  std::optional<std::vector<PatternTerm>> read() {
    // The whole text must be used up: a trailing qualifier such as WITHIN, or a FOLLOWEDBY, leaves
    // a token behind and refuses the pattern.
    if (!pattern() || tok_.type != Token::kEnd || terms_.empty()) return std::nullopt;
    // The terms are moved out, so a reader serves a single read().
    return std::move(terms_);
  }

 private:
  void advance() { tok_ = lex_.next(); }
  // OR is the one joining word accepted. An AND stops the chain where "]" or ")" is expected, and
  // so refuses the pattern; taking its parts as separate terms would report a match on half of the
  // condition.
  bool is_or() const { return tok_.type == Token::kWord && tok_.text == "OR"; }

  bool pattern() {
    if (!observation()) return false;
    while (is_or()) {
      advance();
      if (!observation()) return false;
    }
    return true;
  }

  bool observation() {
    if (tok_.type == Token::kParenOpen) {
      advance();
      if (!pattern() || tok_.type != Token::kParenClose) return false;
      advance();
      return true;
    }
    if (tok_.type != Token::kOpen) return false;
    advance();
    if (!comparisons() || tok_.type != Token::kClose) return false;
    advance();
    return true;
  }

  bool comparisons() {
    if (!comparison()) return false;
    while (is_or()) {
      advance();
      if (!comparison()) return false;
    }
    return true;
  }

  bool comparison() {
    if (tok_.type == Token::kParenOpen) {
      advance();
      if (!comparisons() || tok_.type != Token::kParenClose) return false;
      advance();
      return true;
    }
    // A path contains a colon, which keeps keywords such as NOT from being read as one.
    if (tok_.type != Token::kWord || tok_.text.find(':') == std::string::npos) return false;
    auto kind = path_kind(tok_.text);
    advance();
    if (tok_.type != Token::kEquals) return false;
    advance();
    if (tok_.type != Token::kString) return false;
    // One unknown path refuses the whole pattern: [url:value = 'x'] OR [app:id = 'com.a'] gives no
    // terms, although its second half could be read.
    if (!kind) return false;
    // Normalising here is what lets the index use the value directly as its key.
    auto value = normalise_indicator(*kind, tok_.text);
    if (!value) return false;
    // Terms collected before a later failure stay in terms_, but read() does not return them.
    terms_.push_back({*kind, std::move(*value)});
    advance();
    return true;
  }

  Lexer lex_;
  Token tok_;
  std::vector<PatternTerm> terms_;
};

// --- bundles ---

std::string text_member(const nlohmann::json& object, const char* name) {
  // A missing member and one that is not a string both give empty text, so callers need only one
  // test.
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool names_a_threat(const std::string& type) {
  return type == "malware" || type == "campaign" || type == "intrusion-set" || type == "threat-actor";
}

}  // namespace

std::optional<std::vector<PatternTerm>> read_stix_pattern(std::string_view pattern) {
  return PatternReader(pattern).read();
}

StixBundle read_stix_bundle(std::string_view text, std::string_view source) {
  StixBundle bundle;
  // With exceptions off, bad JSON comes back as a discarded value, tested next.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    bundle.error = "not valid JSON";
    return bundle;
  }
  // The order matters: indexing by name throws on a document that is an array, and on an object
  // without the key it would insert a null.
  if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array()) {
    bundle.error = "not a STIX bundle: no \"objects\" list";
    return bundle;
  }
  const nlohmann::json& objects = doc["objects"];
  bundle.origin = text_member(doc, "x_adbdeck_source");
  bundle.fetched = text_member(doc, "x_adbdeck_fetched");

  // Threat names by id, and which of them each indicator indicates.
  std::map<std::string, std::string> threat_names;
  std::vector<std::string> all_threats;
  for (const auto& o : objects) {
    if (!o.is_object()) continue;
    std::string stamp = text_member(o, "modified");
    if (stamp.empty()) stamp = text_member(o, "created");
    // Compared as text, which follows time order for ISO 8601 stamps written in the same format.
    bundle.version = std::max(bundle.version, stamp);
    if (names_a_threat(text_member(o, "type"))) {
      std::string name = text_member(o, "name");
      // A threat without a name can label nothing, and does not count towards the single-threat
      // rule below.
      if (name.empty()) continue;
      threat_names[text_member(o, "id")] = name;
      all_threats.push_back(name);
    }
  }
  // Needs its own pass, because a relationship may stand before the threat it refers to.
  std::map<std::string, std::string> indicated;
  for (const auto& o : objects) {
    if (!o.is_object() || text_member(o, "type") != "relationship" ||
        text_member(o, "relationship_type") != "indicates")
      continue;
    auto target = threat_names.find(text_member(o, "target_ref"));
    if (target == threat_names.end()) continue;
    std::string& label = indicated[text_member(o, "source_ref")];
    // The first known threat wins when an indicator has several relationships.
    if (label.empty()) label = target->second;
  }
  // A bundle about one threat names it for every indicator in it.
  const std::string bundle_threat = all_threats.size() == 1 ? all_threats.front() : std::string();

  for (const auto& o : objects) {
    if (!o.is_object() || text_member(o, "type") != "indicator") continue;
    ++bundle.indicator_objects;
    const std::string pattern_type = text_member(o, "pattern_type");
    std::optional<std::vector<PatternTerm>> terms;
    // A missing type is read as STIX. Other languages, such as YARA, leave `terms` unset and are
    // counted as skipped.
    if (pattern_type.empty() || pattern_type == "stix") terms = read_stix_pattern(text_member(o, "pattern"));
    if (!terms) {
      ++bundle.skipped;
      continue;
    }
    auto label_it = indicated.find(text_member(o, "id"));
    // The indicator's own relationship takes precedence over the threat of the whole bundle.
    std::string label = label_it != indicated.end() ? label_it->second : bundle_threat;
    for (PatternTerm& t : *terms) {
      Indicator ind;
      ind.kind = t.kind;
      ind.value = std::move(t.value);
      ind.name = text_member(o, "name");
      ind.description = text_member(o, "description");
      // Copied, not moved, because the remaining terms of the pattern need the same label.
      ind.label = label;
      ind.source = std::string(source);
      bundle.indicators.push_back(std::move(ind));
    }
  }
  return bundle;
}

}  // namespace adbdeck
