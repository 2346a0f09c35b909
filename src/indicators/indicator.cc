/*
 * Brings a value of any kind into the single text form that is stored and compared, or refuses it.
 * normalise_indicator picks the check for the kind, and each check either returns the rewritten
 * text or nullopt. Pattern values and looked-up values both pass through it, so a change to a form
 * here changes both sides of the comparison together.
 */
#include "indicators/indicator.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/text.h"

namespace adbdeck {
namespace {

// Hex digits, optionally in colon-separated pairs as certificate tools print
// them; `digits` of them.
std::optional<std::string> hex_digest(std::string_view value, size_t digits) {
  std::string out;
  for (char c : value) {
    // Colons are left out before the length is checked, so `digits` counts hex digits alone:
    // "AB:CD" has 4 and becomes "abcd".
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += to_lower_ascii(c);
  }
  if (out.size() != digits) return std::nullopt;
  return out;
}

std::optional<std::string> address(std::string_view value) {
  std::string text(value);
  // A single-host prefix is the address itself; wider ranges are not
  // addresses and are left to a reader that understands them.
  for (std::string_view host_prefix : {"/32", "/128"}) {
    if (text.size() > host_prefix.size() && text.ends_with(host_prefix))
      text.resize(text.size() - host_prefix.size());
  }
  in_addr v4;
  in6_addr v6;
  char buf[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return inet_ntop(AF_INET, &v4, buf, sizeof buf) ? std::optional<std::string>(buf) : std::nullopt;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], 4);
    return inet_ntop(AF_INET, &v4, buf, sizeof buf) ? std::optional<std::string>(buf) : std::nullopt;
  }
  return inet_ntop(AF_INET6, &v6, buf, sizeof buf) ? std::optional<std::string>(buf) : std::nullopt;
}

bool is_package_name(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  // True at the start and after each dot, where only a letter or underscore may follow. This
  // refuses "com..spy" and "com.1spy".
  bool segment_start = true;
  for (char c : s) {
    if (c == '.') {
      if (segment_start) return false;
      segment_start = true;
      continue;
    }
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) || c == '_';
    if (segment_start && !letter) return false;
    if (!letter && !std::isdigit(static_cast<unsigned char>(c))) return false;
    segment_start = false;
  }
  // Still true here after a trailing dot, as in "com.spy.".
  return !segment_start;
}

bool is_domain(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
  }
  return s.front() != '.' && s.find("..") == std::string_view::npos;
}

}  // namespace

const char* indicator_kind_name(IndicatorKind kind) {
  switch (kind) {
    case IndicatorKind::kAppId: return "app_id";
    case IndicatorKind::kDomain: return "domain";
    case IndicatorKind::kAddress: return "address";
    case IndicatorKind::kFileSha256: return "file_sha256";
    case IndicatorKind::kCertSha1: return "cert_sha1";
    case IndicatorKind::kCertSha256: return "cert_sha256";
  }
  return "unknown";
}

std::optional<std::string> normalise_indicator(IndicatorKind kind, std::string_view value) {
  switch (kind) {
    case IndicatorKind::kAppId:
      // Letter case is kept, because package names that differ in case are different apps.
      return is_package_name(value) ? std::optional<std::string>(value) : std::nullopt;
    case IndicatorKind::kDomain: {
      std::string d = to_lower_ascii(value);
      // "Evil.Example." becomes "evil.example"; a lone "." becomes empty and is_domain refuses it.
      if (!d.empty() && d.back() == '.') d.pop_back();
      return is_domain(d) ? std::optional<std::string>(d) : std::nullopt;
    }
    case IndicatorKind::kAddress: return address(value);
    case IndicatorKind::kFileSha256:
    case IndicatorKind::kCertSha256: return hex_digest(value, 64);
    case IndicatorKind::kCertSha1: return hex_digest(value, 40);
  }
  return std::nullopt;
}

}  // namespace adbdeck
