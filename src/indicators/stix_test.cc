/*
 * Feeds literal patterns and bundles to the two STIX readers and compares what comes back with
 * expected values written out by hand, without touching files or the network. Pattern rows pass
 * through a helper that folds a refused pattern into one marker value, so accepted and refused
 * forms share a single table and a single comparison. The bundle tests then check what surrounds
 * the patterns: counts, version, names, and the label an indicator takes from a related threat.
 * Each test builds its own input, so none depends on another having run.
 */
#include "indicators/stix.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

using K = IndicatorKind;
using Terms = std::vector<std::pair<K, std::string>>;

Terms terms_of(std::string_view pattern) {
  Terms out;
  auto read = read_stix_pattern(pattern);
  // A refusal becomes an ordinary list with one marker term. A pattern read as zero terms would
  // give an empty list instead, so the two outcomes stay distinct.
  if (!read) return {{K::kAppId, "<unknown>"}};
  for (const PatternTerm& t : *read) out.emplace_back(t.kind, t.value);
  return out;
}

// Must stay equal to the marker that terms_of returns; if only one of them changes, every refusal
// row fails.
const Terms kUnknown{{K::kAppId, "<unknown>"}};

TEST(StixPattern, ReadsEqualityAndOrOfKnownPaths) {
  const std::string sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // Terms are compared in order as well as by value, so an OR must yield its terms from left to
  // right. The address rows mark a boundary: a /32 covers exactly one address and is read as that
  // address, while a /8 covers many and is refused.
  const struct {
    std::string pattern;
    Terms want;
  } cases[] = {
      {"[app:id = 'com.spy.tracker']", {{K::kAppId, "com.spy.tracker"}}},
      {"[domain-name:value = 'Panel.Evil-Example.COM.']", {{K::kDomain, "panel.evil-example.com"}}},
      {"[ipv4-addr:value = '203.0.113.7']", {{K::kAddress, "203.0.113.7"}}},
      {"[ipv4-addr:value = '203.0.113.7/32']", {{K::kAddress, "203.0.113.7"}}},
      {"[ipv6-addr:value = '2001:0DB8:0000::0001']", {{K::kAddress, "2001:db8::1"}}},
      {"[ipv6-addr:value = '::ffff:198.51.100.2']", {{K::kAddress, "198.51.100.2"}}},
      // The common short key and the STIX 2.1 quoted key.
      {"[file:hashes.sha256 = '9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08']",
       {{K::kFileSha256, sha}}},
      {"[file:hashes.'SHA-256' = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08']",
       {{K::kFileSha256, sha}}},
      {"[app:cert.sha1 = '61:ED:37:7E:85:D3:86:A8:DF:EE:6B:86:4B:D8:5B:0B:FA:A5:AF:81']",
       {{K::kCertSha1, "61ed377e85d386a8dfee6b864bd85b0bfaa5af81"}}},
      {"[x509-certificate:hashes.'SHA-256' = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08']",
       {{K::kCertSha256, sha}}},
      // OR inside one observation, and between observations, parenthesised.
      {"[app:id = 'a.b' OR app:id = 'c.d' OR domain-name:value = 'x.example']",
       {{K::kAppId, "a.b"}, {K::kAppId, "c.d"}, {K::kDomain, "x.example"}}},
      {"([app:id = 'a.b'] OR [ipv4-addr:value='192.0.2.1'])", {{K::kAppId, "a.b"}, {K::kAddress, "192.0.2.1"}}},
      // Escaped quote inside a value that is then no package name.
      {"[domain-name:value = 'it\\'s.example']", kUnknown},
      // Forms that do not say "this value is bad" on their own.
      {"[app:id = 'a.b' AND file:hashes.sha256 = '" "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08']", kUnknown},
      {"[app:id != 'a.b']", kUnknown},
      {"[NOT app:id = 'a.b']", kUnknown},
      {"[domain-name:value LIKE '%.example']", kUnknown},
      {"[domain-name:value MATCHES '^x']", kUnknown},
      {"[app:id IN ('a.b', 'c.d')]", kUnknown},
      {"[app:id = 'a.b'] FOLLOWEDBY [app:id = 'c.d']", kUnknown},
      {"[app:id = 'a.b'] WITHIN 300 SECONDS", kUnknown},
      {"[ipv4-addr:value = '10.0.0.0/8']", kUnknown},
      {"[file:hashes.MD5 = 'd41d8cd98f00b204e9800998ecf8427e']", kUnknown},
      {"[process:name = 'spy']", kUnknown},
      {"[app:id = 'a.b' OR process:name = 'spy']", kUnknown},
      {"[file:hashes.sha256 = 'not-hex']", kUnknown},
      {"[app:id = 'unterminated]", kUnknown},
      {"[app:id = 'a.b'", kUnknown},
      {"", kUnknown},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // pattern tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(terms_of(c.pattern), c.want) << c.pattern;
}

// The relationships come after the objects they join, and indicator--5 has none. The bare string
// at the end checks that a list element of the wrong type does not fail the whole bundle.
constexpr const char* kBundle = R"({
  "type": "bundle",
  "id": "bundle--1",
  "objects": [
    {"type": "malware", "id": "malware--s", "name": "SpyTrack", "is_family": true,
     "created": "2026-01-02T00:00:00Z", "modified": "2026-03-04T00:00:00Z"},
    {"type": "campaign", "id": "campaign--c", "name": "Op Listen", "modified": "2026-02-01T00:00:00Z"},
    {"type": "indicator", "id": "indicator--1", "name": "SpyTrack app", "description": "Sideloaded tracker",
     "pattern_type": "stix", "pattern": "[app:id = 'com.spy.tracker' OR app:id = 'com.spy.tracker.pro']",
     "valid_from": "2026-01-01T00:00:00Z"},
    {"type": "indicator", "id": "indicator--2", "name": "C2", "pattern_type": "stix",
     "pattern": "[domain-name:value = 'c2.spy.example']"},
    {"type": "indicator", "id": "indicator--3", "pattern_type": "stix",
     "pattern": "[domain-name:value LIKE '%.spy.example']"},
    {"type": "indicator", "id": "indicator--4", "pattern_type": "yara", "pattern": "rule x { condition: true }"},
    {"type": "indicator", "id": "indicator--5", "name": "loose", "pattern_type": "stix",
     "pattern": "[ipv4-addr:value = '203.0.113.9']"},
    {"type": "relationship", "relationship_type": "indicates", "source_ref": "indicator--1", "target_ref": "malware--s"},
    {"type": "relationship", "relationship_type": "indicates", "source_ref": "indicator--2", "target_ref": "campaign--c"},
    "not an object"
  ]
})";

TEST(StixBundleReading, LabelsCountsAndSkips) {
  StixBundle b = read_stix_bundle(kBundle, "malware/indicators/t.stix2");
  ASSERT_FALSE(b.error);
  EXPECT_EQ(b.indicator_objects, 5u);
  EXPECT_EQ(b.skipped, 2u);  // LIKE, and a YARA rule
  // The malware object's "modified" wins over its own earlier "created" and over the campaign's
  // February date.
  EXPECT_EQ(b.version, "2026-03-04T00:00:00Z");
  // Indicator 1 gives two entries, indicators 2 and 5 one each, and the two skipped ones nothing:
  // 2 + 1 + 1 = 4. ASSERT stops here on a mismatch, because the indexing below needs all four.
  ASSERT_EQ(b.indicators.size(), 4u);
  EXPECT_EQ(b.indicators[0].value, "com.spy.tracker");
  EXPECT_EQ(b.indicators[1].value, "com.spy.tracker.pro");
  EXPECT_EQ(b.indicators[0].label, "SpyTrack");
  EXPECT_EQ(b.indicators[0].name, "SpyTrack app");
  EXPECT_EQ(b.indicators[0].description, "Sideloaded tracker");
  EXPECT_EQ(b.indicators[0].source, "malware/indicators/t.stix2");
  EXPECT_EQ(b.indicators[2].label, "Op Listen");  // through its own relationship
  // Two threats in the bundle and no relationship: no label is guessed.
  EXPECT_EQ(b.indicators[3].label, "");
  EXPECT_EQ(b.indicators[3].name, "loose");
}

// With a single threat in the bundle, its name becomes the label even though no relationship links
// the two.
TEST(StixBundleReading, OneThreatNamesEveryIndicatorAndBrokenFilesSayWhy) {
  StixBundle one = read_stix_bundle(R"({"type":"bundle","objects":[
      {"type":"malware","id":"malware--1","name":"Stalker"},
      {"type":"indicator","id":"indicator--1","pattern":"[app:id = 'x.y']","pattern_type":"stix"}]})",
                                    "f");
  ASSERT_EQ(one.indicators.size(), 1u);
  EXPECT_EQ(one.indicators[0].label, "Stalker");

  // Covers empty text, JSON cut off at two depths, a top-level array, a missing "objects", and an
  // "objects" that is not a list.
  for (const char* broken : {"", "{", "{\"type\": \"bundle\", \"objects\": [", "[1, 2]",
                             "{\"type\": \"bundle\"}", "{\"objects\": {}}"}) {
    StixBundle b = read_stix_bundle(broken, "f");
    // Only the presence of an error is checked, so its wording can change freely.
    EXPECT_TRUE(b.error) << broken;
    EXPECT_TRUE(b.indicators.empty()) << broken;
  }
}

}  // namespace
}  // namespace adbdeck
