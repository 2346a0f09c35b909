// Refreshing the threat lists from public feeds: fetch, keep the valid
// entries, and replace each list whole so that readers never see a broken,
// half-written or empty list.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

enum class ListKind { kAddresses, kDigests };

// An entry as the list stores it, or nullopt for anything else. Addresses:
// one literal IPv4 or IPv6 address (not 0.0.0.0 or ::, which hosts-style
// feeds use as a sink), written as the socket listing prints it, an
// IPv4-mapped address as plain IPv4. Digests: 64 hex digits, lower-cased as
// sha256sum prints them.
std::optional<std::string> list_entry(std::string_view token, ListKind kind);

// The valid entries of one feed, in feed order, repeats dropped: the first
// field of each line that is not a comment ("#" or ";"), fields separated by
// blanks, tabs, commas or semicolons, quotes removed.
std::vector<std::string> feed_entries(std::string_view feed, ListKind kind);

// Feeds from a config file: lines "addresses URL", "digests URL" or
// "stix2 URL" (an indicator bundle); "#" begins a comment. Throws
// std::runtime_error naming a bad line.
struct FeedConfig {
  std::vector<std::string> address_feeds;
  std::vector<std::string> digest_feeds;
  std::vector<std::string> stix_feeds;
};
FeedConfig parse_feed_config(std::string_view text);

struct Fetched {
  bool ok = false;
  std::string body;
  std::string error;
};
using Fetcher = std::function<Fetched(const std::string& url)>;

// Fetches with curl (http and https only, redirects followed, failing on
// HTTP errors) as a child process with a time limit.
Fetcher curl_fetcher(std::chrono::seconds time_limit);

// The list file's text: header comments (what it holds, sources, date, how
// to refresh), then one entry per line.
std::string list_text(ListKind kind, const std::vector<std::string>& sources,
                      std::string_view date, const std::vector<std::string>& entries);

// Writes a temporary file beside `path`, flushes it to disk and renames it
// over `path`. Throws std::runtime_error; the old file then stays as it was.
void replace_file_atomically(const std::filesystem::path& path, std::string_view text);

struct RefreshOutcome {
  bool replaced = false;
  size_t entries = 0;
  std::string message;  // what happened, for the operator
};

// Fetches every feed of one list. Only when all of them gave at least one
// valid entry is the list replaced; otherwise it is left untouched.
RefreshOutcome refresh_list(const std::filesystem::path& list_path, ListKind kind,
                            const std::vector<std::string>& urls, const Fetcher& fetch,
                            std::string_view date);

// The file a bundle fetched from `url` is kept in: a readable stem of the
// URL's last path step and a digest of the whole URL, so that two feeds
// never share a file and the same feed always replaces its own.
std::string bundle_file_name(std::string_view url);

// Fetches one STIX 2.1 bundle into `folder` (malware/indicators). It
// replaces the feed's file only when the body is a bundle with at least one
// indicator this service reads; the URL and `date` are recorded in the
// bundle as "x_adbdeck_source" and "x_adbdeck_fetched".
RefreshOutcome refresh_bundle(const std::filesystem::path& folder, const std::string& url,
                              const Fetcher& fetch, std::string_view date);

// Now in UTC, as 2026-01-31T12:00:00Z.
std::string utc_timestamp();

}  // namespace adbdeck
