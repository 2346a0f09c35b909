// One indicator of compromise as the lookups use it: what kind of thing it
// names, the value in the one form lookups compare, and the words that
// explain a match to the operator.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace adbdeck {

enum class IndicatorKind {
  kAppId,       // an Android package name
  kDomain,      // a host name
  kAddress,     // an IPv4 or IPv6 address
  kFileSha256,  // a file's SHA-256 digest
  kCertSha1,    // an app signing certificate's SHA-1 digest
  kCertSha256,  // an app signing certificate's SHA-256 digest
};

inline constexpr std::array<IndicatorKind, 6> kIndicatorKinds{
    IndicatorKind::kAppId,      IndicatorKind::kDomain,   IndicatorKind::kAddress,
    IndicatorKind::kFileSha256, IndicatorKind::kCertSha1, IndicatorKind::kCertSha256,
};

// "app_id", "domain", "address", "file_sha256", "cert_sha1", "cert_sha256".
const char* indicator_kind_name(IndicatorKind kind);

struct Indicator {
  IndicatorKind kind = IndicatorKind::kAppId;
  std::string value;  // normalised (below)
  std::string name;         // the indicator's own name, may be empty
  std::string description;  // may be empty
  std::string label;        // the malware or campaign it belongs to, may be empty
  std::string source;       // the file it came from
};

// The one form in which values of `kind` are compared, or nullopt for a
// value that cannot be one: package names as written; domains lower case
// without a final dot; addresses as inet_ntop writes them (an IPv4-mapped
// IPv6 address as plain IPv4); digests lower-case hex without separators.
std::optional<std::string> normalise_indicator(IndicatorKind kind, std::string_view value);

}  // namespace adbdeck
