// Everything the host knows to look for: the STIX bundles in
// malware/indicators/ (any number of .stix2 and .json files) and the two
// plain lists (addresses, file digests), behind one lookup. Also what is
// loaded, from which files and how old, so that a page can say "nothing
// loaded" instead of showing an empty list as a clean result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "indicators/indicator.h"
#include "indicators/list_files.h"

namespace adbdeck {

inline constexpr const char* kIndicatorFolder = "malware/indicators";

// One file that was read, or could not be.
struct IndicatorSource {
  std::string file;    // relative to the data folder, e.g. "malware/indicators/demo.stix2"
  std::string format;  // "stix2" or "list"
  std::map<IndicatorKind, size_t> counts;
  size_t skipped = 0;         // STIX indicators of a pattern form not read
  std::string version;        // a bundle's newest object date; when the refresh tool wrote a list
  std::string origin;         // the URL a refreshed bundle came from
  std::string fetched;        // when the refresh tool fetched it
  int64_t modified = 0;       // the file's modification time, seconds since the epoch
  std::optional<std::string> error;  // why the file gave nothing
};

// What a lookup found: the indicator that matched.
struct IndicatorMatch {
  IndicatorKind kind;
  std::string value;
  std::string label;        // malware or campaign name, else the indicator's name
  std::string description;
  std::string source;
};

class IndicatorIndex {
 public:
  // Matches of `value` (in any form normalise_indicator accepts; a domain
  // also matches indicators for any domain it lies under).
  std::vector<IndicatorMatch> lookup(IndicatorKind kind, std::string_view value) const;
  // Distinct values of each kind, lists included.
  size_t count(IndicatorKind kind) const;
  const std::vector<IndicatorSource>& sources() const { return sources_; }

  void add(Indicator indicator);
  void add_list(IndicatorKind kind, std::shared_ptr<const EntrySet> list, std::string source);
  void add_source(IndicatorSource source) { sources_.push_back(std::move(source)); }

 private:
  struct PlainList {
    IndicatorKind kind;
    std::shared_ptr<const EntrySet> entries;
    std::string source;
  };
  std::map<IndicatorKind, std::unordered_multimap<std::string, Indicator>> by_kind_;
  std::vector<PlainList> lists_;
  std::vector<IndicatorSource> sources_;
};

// Reads the bundles and the lists under `files.folder` (the lists through
// the shared cache). Never throws for a bad file: its source says why.
IndicatorIndex load_indicators(ThreatListFiles& files);

// The plain message for a kind with nothing loaded, e.g. "no malware
// digests loaded: refresh the lists".
std::string nothing_loaded_message(IndicatorKind kind);

// {"kinds": {"app_id": N, ...}, "sources": [{"file", "format", "counts",
//  "skipped", "version", "origin", "fetched", "modified", "age_days",
//  "error"}], "empty":
//  [message per kind with nothing loaded]}
nlohmann::json indicator_status_json(const IndicatorIndex& index, int64_t now_seconds);

}  // namespace adbdeck
