// Reading indicator bundles in the STIX 2.1 form that public indicator
// collections publish: a bundle of objects, among them `indicator` objects
// whose `pattern` (pattern_type "stix") names what to look for, and
// `malware`/`campaign` objects tied to them by `indicates` relationships.
//
// Only patterns that say "this value is bad" are read: one comparison
// `[object:path = 'value']`, or comparisons joined by OR (inside one pair of
// brackets or as bracketed expressions joined by OR). An AND, a negation, a
// qualifier (WITHIN, REPEATS...), another operator (LIKE, MATCHES, IN, !=...)
// or an object path this reader does not know makes the whole pattern
// unknown: it is counted and skipped, never guessed at, since matching part
// of an AND would report things the bundle never called bad.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indicators/indicator.h"

namespace adbdeck {

struct PatternTerm {
  IndicatorKind kind;
  std::string value;  // normalised
};

// The terms of a pattern of a known form, or nullopt.
std::optional<std::vector<PatternTerm>> read_stix_pattern(std::string_view pattern);

struct StixBundle {
  std::vector<Indicator> indicators;  // one per term of each known pattern
  size_t indicator_objects = 0;       // indicator objects in the bundle
  size_t skipped = 0;                 // indicator objects whose pattern was not read
  std::string version;                // the newest "modified" (or "created") of its objects
  std::string origin;                 // where the refresh tool fetched it ("x_adbdeck_source")
  std::string fetched;                // when ("x_adbdeck_fetched")
  std::optional<std::string> error;   // not a bundle (broken JSON, no "objects" list)
};

// Reads one bundle's text; `source` is recorded in each indicator.
StixBundle read_stix_bundle(std::string_view text, std::string_view source);

}  // namespace adbdeck
