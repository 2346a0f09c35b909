/*
 * Gathers the indicators from disk into one index, answers lookups against it and reports what was
 * loaded as JSON. load_indicators reads the bundles in sorted order and then the two plain lists.
 * A loader that finds a file records a source for it even when reading fails, so the status can
 * show the error next to the file. Bundle indicators are stored by kind under their normalised
 * value, while a plain list stays a shared set that the index only points to. Lookups and counts
 * therefore go through both stores and combine the results.
 */
#include "indicators/index.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "indicators/stix.h"

namespace adbdeck {
namespace fs = std::filesystem;
namespace {

// Bundles are small next to the lists; a bigger file is not read whole.
constexpr uintmax_t kMaxBundleBytes = uintmax_t{64} << 20;

// A failed stat gives 0, which indicator_status_json takes as "time unknown" and reports as an age
// of 0 days.
int64_t modified_seconds(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : 0;
}

// When the refresh tool wrote the list, from its header line
// "# Written by adbdeck-refresh-lists on DATE from:"; empty for a list
// written by hand.
std::string list_version(const fs::path& path) {
  constexpr std::string_view kMark = "# Written by adbdeck-refresh-lists on ";
  std::ifstream in(path);
  std::string line;
  // Only the leading block of comment lines counts, and at most 20 lines of it: the first blank
  // line or entry ends the search, so a long list is not read through for a header it lacks.
  for (int i = 0; i < 20 && std::getline(in, line); ++i) {
    if (line.empty() || line[0] != '#') break;
    if (line.compare(0, kMark.size(), kMark) != 0) continue;
    std::string v = line.substr(kMark.size());
    // The date ends at the next space: "2026-12-01T00:00:00Z from:" gives "2026-12-01T00:00:00Z".
    // Without a space, find returns npos and substr keeps the whole rest.
    return v.substr(0, v.find(' '));
  }
  return {};
}

void load_bundle(IndicatorIndex& index, const fs::path& path, const std::string& name) {
  IndicatorSource source;
  source.file = name;
  source.format = "stix2";
  source.modified = modified_seconds(path);
  std::error_code ec;
  // The size is taken before the file is opened, so an oversized bundle costs no memory. The
  // error_code form reports a failure in `ec` instead of throwing.
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    source.error = ec.message();
  } else if (size > kMaxBundleBytes) {
    source.error = "larger than 64 MiB: not read";
  } else {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // This tests the file stream, not `text`: an empty file sets the fail bit of `text` alone, so
    // it goes on to the parser and is reported there as invalid JSON.
    if (!in) {
      source.error = "could not be read";
    } else {
      StixBundle bundle = read_stix_bundle(text.str(), name);
      source.error = bundle.error;
      source.skipped = bundle.skipped;
      source.version = bundle.version;
      source.origin = bundle.origin;
      source.fetched = bundle.fetched;
      // Sets, so that a value which several indicators of the bundle name counts once for this
      // source, although each of those indicators goes into the index.
      std::map<IndicatorKind, std::set<std::string>> distinct;
      for (Indicator& ind : bundle.indicators) {
        // The value has to be copied here, before the next statement moves the indicator away.
        distinct[ind.kind].insert(ind.value);
        index.add(std::move(ind));
      }
      for (auto& [kind, values] : distinct) source.counts[kind] = values.size();
    }
  }
  index.add_source(std::move(source));
}

void load_list(IndicatorIndex& index, ThreatListFiles& files, const char* name, IndicatorKind kind,
               CommentRule rule) {
  const fs::path path = files.folder / name;
  IndicatorSource source;
  source.file = name;
  source.format = "list";
  auto read = files.cache.read(path, rule);
  using Status = decltype(read)::Status;
  if (read.status == Status::kMissing) return;  // no list: nothing to say but the count
  source.modified = modified_seconds(path);
  if (read.status != Status::kRead) {
    source.error = read.error;
  } else {
    source.counts[kind] = read.value->size();
    source.version = list_version(path);
    // The index shares ownership of the set and does not copy the entries. This call must come
    // before `source` is moved below, because it still reads source.file.
    index.add_list(kind, read.value, source.file);
  }
  index.add_source(std::move(source));
}

}  // namespace

void IndicatorIndex::add(Indicator indicator) {
  auto& values = by_kind_[indicator.kind];
  // The key is a copy because the indicator keeps its own value and is moved in the same call. The
  // multimap keeps duplicates, so two bundles that name one app both show up in a lookup.
  std::string key = indicator.value;
  values.emplace(std::move(key), std::move(indicator));
}

void IndicatorIndex::add_list(IndicatorKind kind, std::shared_ptr<const EntrySet> list,
                              std::string source) {
  lists_.push_back({kind, std::move(list), std::move(source)});
}

std::vector<IndicatorMatch> IndicatorIndex::lookup(IndicatorKind kind, std::string_view value) const {
  std::vector<IndicatorMatch> found;
  // The plain lists compare the text exactly as the device printed it
  // (their documented rule), and also in the normal form.
  std::optional<std::string> normal = normalise_indicator(kind, value);
  for (const PlainList& list : lists_) {
    if (list.kind != kind) continue;
    std::string_view hit;
    if (list.entries->contains(value)) hit = value;
    else if (normal && list.entries->contains(*normal)) hit = *normal;
    // An empty `hit` means no match. It may view `value` or `normal`, both of which outlive the
    // loop, and the match takes its own copy.
    if (!hit.empty()) found.push_back({kind, std::string(hit), "", "", list.source});
  }
  // This return must stay after the list loop: text without a normal form can still equal a list
  // entry, but never a bundle key, since those are normalised.
  if (!normal) return found;
  auto kind_it = by_kind_.find(kind);
  if (kind_it == by_kind_.end()) return found;
  std::vector<std::string> keys{*normal};
  if (kind == IndicatorKind::kDomain) {
    // sub.evil.example lies under an indicator for evil.example.
    for (size_t dot = normal->find('.'); dot != std::string::npos; dot = normal->find('.', dot + 1)) {
      std::string parent = normal->substr(dot + 1);
      // Parents without a dot are dropped, so a bare top-level name is not tried for everything
      // below it. "a.b.evil.example" gives the keys "a.b.evil.example", "b.evil.example" and
      // "evil.example", but not "example".
      if (parent.find('.') != std::string::npos) keys.push_back(std::move(parent));
    }
  }
  for (const std::string& key : keys) {
    // Keys run from the full name to its shortest parent, so the matches for the closest domain
    // come first.
    auto [b, e] = kind_it->second.equal_range(key);
    for (auto it = b; it != e; ++it) {
      const Indicator& ind = it->second;
      found.push_back({kind, ind.value, ind.label.empty() ? ind.name : ind.label, ind.description,
                       ind.source});
    }
  }
  return found;
}

// Adds the size of each list of this kind to the number of distinct values from the bundles.
size_t IndicatorIndex::count(IndicatorKind kind) const {
  size_t n = 0;
  for (const PlainList& list : lists_) {
    if (list.kind == kind) n += list.entries->size();
  }
  auto it = by_kind_.find(kind);
  if (it != by_kind_.end()) {
    // The views point at the keys in the map, which nothing changes during the call. The set is
    // needed because the multimap holds one entry per indicator, not per value.
    std::set<std::string_view> distinct;
    for (const auto& [value, ind] : it->second) distinct.insert(value);
    n += distinct.size();
  }
  return n;
}

IndicatorIndex load_indicators(ThreatListFiles& files) {
  IndicatorIndex index;
  const fs::path folder = files.folder / kIndicatorFolder;
  std::error_code ec;
  std::vector<fs::path> bundles;
  // A missing folder sets `ec` and ends the loop at once, leaving no bundles, and the plain lists
  // are still loaded. An error while stepping ends the scan but keeps the bundles found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string ext = p.extension().string();
    // A separate error code, so that one entry whose type cannot be read is passed over without
    // ending the scan through `ec`.
    std::error_code type_ec;
    if ((ext == ".stix2" || ext == ".json") && fs::is_regular_file(p, type_ec)) bundles.push_back(p);
  }
  // Directory order is unspecified; sorting gives the sources the same order on each load.
  std::sort(bundles.begin(), bundles.end());
  for (const fs::path& p : bundles)
    load_bundle(index, p, (fs::path(kIndicatorFolder) / p.filename()).string());
  load_list(index, files, kAddressListPath, IndicatorKind::kAddress, CommentRule::kTrimmedLine);
  load_list(index, files, kDigestListPath, IndicatorKind::kFileSha256, CommentRule::kLineAsRead);
  return index;
}

std::string nothing_loaded_message(IndicatorKind kind) {
  const char* what = "";
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // later.
  switch (kind) {
    case IndicatorKind::kAppId: what = "app ids"; break;
    case IndicatorKind::kDomain: what = "malicious domains"; break;
    case IndicatorKind::kAddress: what = "malicious addresses"; break;
    case IndicatorKind::kFileSha256: what = "malware digests"; break;
    case IndicatorKind::kCertSha1:
    case IndicatorKind::kCertSha256: what = "signing certificates"; break;
  }
  return std::string("no ") + what + " loaded: refresh the lists";
}

nlohmann::json indicator_status_json(const IndicatorIndex& index, int64_t now_seconds) {
  nlohmann::json kinds = nlohmann::json::object();
  nlohmann::json empty = nlohmann::json::array();
  // The kind of each "empty" message, so a page can warn of the kinds it
  // compares against alone.
  nlohmann::json empty_kinds = nlohmann::json::array();
  for (IndicatorKind kind : kIndicatorKinds) {
    const size_t n = index.count(kind);
    kinds[indicator_kind_name(kind)] = n;
    // The two certificate kinds are one thing to the operator.
    if (kind == IndicatorKind::kCertSha1) continue;
    const size_t loaded = kind == IndicatorKind::kCertSha256 ? n + index.count(IndicatorKind::kCertSha1) : n;
    if (loaded == 0) {
      // The two arrays grow together, so empty_kinds[i] is the kind that empty[i] speaks of.
      empty.push_back(nothing_loaded_message(kind));
      empty_kinds.push_back(indicator_kind_name(kind));
    }
  }
  nlohmann::json sources = nlohmann::json::array();
  for (const IndicatorSource& s : index.sources()) {
    nlohmann::json counts = nlohmann::json::object();
    for (const auto& [kind, n] : s.counts) counts[indicator_kind_name(kind)] = n;
    // The age is in whole days, rounded down: 200000 seconds give 2. The test for a positive time
    // keeps an unknown one from showing as the days since 1970.
    nlohmann::json j{{"file", s.file},
                     {"format", s.format},
                     {"counts", counts},
                     {"skipped", s.skipped},
                     {"version", s.version},
                     {"origin", s.origin},
                     {"fetched", s.fetched},
                     {"modified", s.modified},
                     {"age_days", s.modified > 0 ? (now_seconds - s.modified) / 86400 : 0}};
    // The key is present even without an error, as null, so a reader can tell failure by type
    // alone.
    j["error"] = s.error ? nlohmann::json(*s.error) : nlohmann::json(nullptr);
    sources.push_back(std::move(j));
  }
  return {{"kinds", kinds}, {"sources", sources}, {"empty", empty}, {"empty_kinds", empty_kinds}};
}

}  // namespace adbdeck
