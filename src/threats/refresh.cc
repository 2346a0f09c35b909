/*
 * Turns downloaded feeds into the threat lists and indicator bundles on disk. A config text names
 * the feeds by kind, and a Fetcher, normally the curl one, brings in each body. Address and digest
 * feeds are reduced to unique entries and merged into one list file, while each STIX bundle is
 * checked and kept as a file of its own. Both paths do all fetching and checking before they
 * write, and both write through replace_file_atomically. Failed fetches, unusable bodies and
 * failed writes come back as a message in the outcome, with replaced still false.
 */
#include "threats/refresh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <unordered_set>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "device_bridge/process.h"
#include "indicators/stix.h"
#include "network/address.h"
#include "threats/digest_scan.h"

namespace adbdeck {
namespace {

// Takes the error number instead of reading errno, so that a caller can save it before cleanup
// calls that may overwrite errno.
std::runtime_error system_error(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

}  // namespace

// Reduces every accepted spelling to one form. The duplicate checks compare plain strings, so they
// depend on this.
std::optional<std::string> list_entry(std::string_view token, ListKind kind) {
  if (kind == ListKind::kDigests) {
    // Lower-casing comes before the check and the result is what gets stored, so the same digest
    // in upper and lower case becomes one entry.
    std::string digest = to_lower_ascii(token);
    if (!is_sha256_hex(digest)) return std::nullopt;
    return digest;
  }
  auto ip = parse_ip_literal(token);
  if (!ip || ip->unspecified) return std::nullopt;
  return ip->mapped_ipv4 ? *ip->mapped_ipv4 : ip->canonical;
}

// Anything list_entry refuses is skipped without an error, so a column heading or a stray line
// does not spoil the rest of the feed.
std::vector<std::string> feed_entries(std::string_view feed, ListKind kind) {
  std::vector<std::string> entries;
  std::unordered_set<std::string> seen;
  size_t pos = 0;
  while (pos < feed.size()) {
    // Either character ends a line. A CRLF pair therefore produces an extra empty line, which the
    // blank check below drops.
    size_t end = feed.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = feed.size();
    std::string_view line = feed.substr(pos, end - pos);
    // At the last line this can be one past the end of the feed, which only ends the loop.
    pos = end + 1;
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos || line[b] == '#' || line[b] == ';') continue;
    line.remove_prefix(b);
    // With no separator the search returns npos and substr takes the whole line. Quotes are looked
    // at only after this cut, so a separator inside quotes still ends the field.
    std::string_view field = line.substr(0, line.find_first_of(" \t,;"));
    // The size check keeps a lone quote character from counting as both opening and closing quote,
    // which would make the length below wrap around.
    if (field.size() >= 2 && (field.front() == '"' || field.front() == '\'') &&
        field.back() == field.front())
      field = field.substr(1, field.size() - 2);
    // Only valid entries reach the set. insert copies the string, so it can still be moved into
    // the result afterwards.
    if (auto entry = list_entry(field, kind); entry && seen.insert(*entry).second)
      entries.push_back(std::move(*entry));
  }
  return entries;
}

// One bad line rejects the whole config, so a mistyped kind cannot silently drop a feed.
FeedConfig parse_feed_config(std::string_view text) {
  FeedConfig config;
  size_t pos = 0;
  int number = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    // Counted before blank and comment lines are skipped, so the number in an error message is the
    // line's number in the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find_first_of(" \t");
    std::string kind = line.substr(0, blank);
    std::string url = blank == std::string::npos ? "" : trim(line.substr(blank));
    // Exactly one word may follow the kind. A comment after the URL also makes this false and is
    // reported as a bad line; comments need a line of their own.
    bool one_url = !url.empty() && url.find_first_of(" \t") == std::string::npos;
    if (one_url && kind == "addresses")
      config.address_feeds.push_back(url);
    else if (one_url && kind == "digests")
      config.digest_feeds.push_back(url);
    else if (one_url && kind == "stix2")
      config.stix_feeds.push_back(url);
    else
      throw std::runtime_error("feed config line " + std::to_string(number) +
                               ": expected \"addresses URL\", \"digests URL\" or \"stix2 URL\"");
  }
  return config;
}

Fetcher curl_fetcher(std::chrono::seconds time_limit) {
  // Captures the limit by value, because the returned function is used after curl_fetcher has
  // ended.
  return [time_limit](const std::string& url) {
    ProcessRequest request;
    // --fail turns an HTTP error status into a failed exit, so an error page is not taken for a
    // feed. --silent drops the progress meter, and --show-error keeps the message that is reported
    // below. --proto-redir holds redirects to the same two protocols as the first request.
    request.argv = {"curl", "--fail", "--silent", "--show-error", "--location",
                    "--max-redirs", "5", "--proto", "=http,https", "--proto-redir", "=http,https",
                    // Loopback never goes through a proxy.
                    "--noproxy", "localhost,127.0.0.1,::1",
                    "--max-time", std::to_string(time_limit.count()), "--url", url};
    // Five seconds more than curl's own limit, so curl normally gives up first and explains why.
    // With a limit of 30 the child process gets 35.
    request.time_limit = time_limit + std::chrono::seconds(5);
    ProcessOutcome outcome = run_process(request);
    Fetched fetched;
    // Only exit status 0 sets ok and passes the output on. In the other cases the body stays
    // empty, so a partial download is not used.
    switch (outcome.kind) {
      case ProcessOutcome::Kind::kExited:
        if (outcome.exit_status == 0) {
          fetched.ok = true;
          fetched.body = std::move(outcome.out);
        } else {
          fetched.error = trim(outcome.err);
          if (fetched.error.empty())
            fetched.error = "curl exited with status " + std::to_string(outcome.exit_status);
        }
        break;
      case ProcessOutcome::Kind::kTimedOut: fetched.error = "timed out"; break;
      case ProcessOutcome::Kind::kNotFound: fetched.error = "curl is not installed"; break;
      case ProcessOutcome::Kind::kStartFailed: fetched.error = outcome.error; break;
      case ProcessOutcome::Kind::kOverLimit: fetched.error = "the feed is larger than allowed"; break;
      case ProcessOutcome::Kind::kStopped: fetched.error = "stopped"; break;
    }
    return fetched;
  };
}

// Every header line begins with "#", which feed_entries skips as a comment, so a written list can
// itself be read as a feed.
std::string list_text(ListKind kind, const std::vector<std::string>& sources, std::string_view date,
                      const std::vector<std::string>& entries) {
  std::string text;
  if (kind == ListKind::kAddresses)
    text += "# adbdeck threat list: known malicious network addresses, one per line.\n"
            "# IPv4 in dotted decimal, IPv6 compressed in lower case (as `ss` prints them).\n"
            "# The network page flags sockets whose peer is listed here.\n";
  else
    text += "# adbdeck threat list: SHA-256 digests of known malware, one per line,\n"
            "# 64 lower-case hex digits (as sha256sum prints them).\n"
            "# The storage scan flags files whose digest is listed here.\n";
  text += "# Written by adbdeck-refresh-lists on " + std::string(date) + " from:\n";
  for (const auto& s : sources) text += "#   " + s + "\n";
  text += "# " + std::to_string(entries.size()) +
          " entries. Refresh: adbdeck-refresh-lists --config malware/feeds.conf\n";
  for (const auto& e : entries) text += e + "\n";
  return text;
}

void replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
  // A bare file name has an empty parent path, which could not be opened as a folder further down.
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary file has to be in the target's folder, since rename cannot cross file systems.
  // mkstemp replaces the six X characters in this very string, so temp then holds the real name.
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(temp.data());
  if (fd < 0) throw system_error("cannot create a file in " + dir.string(), errno);
  // Builds the exception but leaves the throw to the caller. It closes the descriptor, so it may
  // be used only while fd is still open.
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return system_error(what, err);
  };
  // write may accept fewer bytes than asked, so the loop continues from what is done. An
  // interrupted call wrote nothing and is simply repeated.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail("cannot write " + temp, errno);
    done += size_t(n);
  }
  // mkstemp creates the file readable by its owner alone. Without this, programs running as other
  // users could not read the new list.
  if (fchmod(fd, 0644) != 0) throw fail("cannot set the mode of " + temp, errno);
  // The data must be on disk before the rename. Otherwise a power loss could leave the final name
  // on an empty or partial file.
  if (fsync(fd) != 0) throw fail("cannot flush " + temp, errno);
  // Does not use fail, which would close the descriptor a second time. The error number is saved
  // because unlink may change it.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw system_error("cannot write " + temp, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw system_error("cannot replace " + path.string(), err);
  }
  // The rename itself reaches the disk with the folder.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Errors are ignored here on purpose: the new file is already in place, and an exception would
  // tell callers that the old one had stayed.
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
}

RefreshOutcome refresh_list(const std::filesystem::path& list_path, ListKind kind,
                            const std::vector<std::string>& urls, const Fetcher& fetch,
                            std::string_view date) {
  RefreshOutcome outcome;
  const std::string name = list_path.filename().string();
  if (urls.empty()) {
    outcome.message = name + ": no feeds given; left as it was";
    return outcome;
  }
  std::vector<std::string> entries;
  // Shared by all feeds, so an entry keeps the place where it first appeared. Feeds giving a, b
  // and then b, c produce a, b, c.
  std::unordered_set<std::string> seen;
  for (const auto& url : urls) {
    Fetched fetched = fetch(url);
    // The first failure ends the run before anything is written. A list built from the remaining
    // feeds would silently lose this feed's entries.
    if (!fetched.ok) {
      outcome.message = name + ": fetching " + url + " failed (" + fetched.error +
                        "); left as it was";
      return outcome;
    }
    auto valid = feed_entries(fetched.body, kind);
    // Tested before repeats across feeds are removed, so a feed whose entries were all seen
    // already still passes.
    if (valid.empty()) {
      outcome.message = name + ": " + url + " gave no valid entries; left as it was";
      return outcome;
    }
    for (auto& e : valid)
      if (seen.insert(e).second) entries.push_back(std::move(e));
  }
  try {
    replace_file_atomically(list_path, list_text(kind, urls, date, entries));
  } catch (const std::exception& e) {
    outcome.message = name + ": " + e.what() + "; left as it was";
    return outcome;
  }
  outcome.replaced = true;
  outcome.entries = entries.size();
  outcome.message = name + ": " + std::to_string(entries.size()) + " entries from " +
                    std::to_string(urls.size()) + (urls.size() == 1 ? " feed" : " feeds");
  return outcome;
}

std::string bundle_file_name(std::string_view url) {
  // The query and fragment are left out of the readable part only; the hash below covers the full
  // URL, so two URLs differing just in their query get different hash input.
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // Cuts at the first dot: a last step of "spy.v2.stix2" gives "spy", and one that begins with a
  // dot gives nothing and falls back to "bundle".
  last = last.substr(0, last.find('.'));
  std::string stem;
  for (char c : last) {
    if (stem.size() >= 40) break;
    // Explicit ranges do not depend on the locale. Bytes outside them, including each byte of a
    // UTF-8 character, become an underscore.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    stem += plain ? c : '_';
  }
  if (stem.empty()) stem = "bundle";
  // The name must stay the same from run to run, or a refresh would add a second file beside the
  // old one. Changing the hash or the stem rules has that effect on existing folders.
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a: stable across runs and builds
  for (unsigned char c : url) h = (h ^ c) * 0x100000001b3ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  // Uses the first 8 of the 16 hex digits, the upper half of the hash. With a stem of at most 40
  // characters the name has at most 55.
  return stem + "-" + std::string(hex, 8) + ".stix2";
}

RefreshOutcome refresh_bundle(const std::filesystem::path& folder, const std::string& url,
                              const Fetcher& fetch, std::string_view date) {
  RefreshOutcome outcome;
  const std::string name = bundle_file_name(url);
  Fetched fetched = fetch(url);
  if (!fetched.ok) {
    outcome.message = name + ": fetching " + url + " failed (" + fetched.error + "); left as it was";
    return outcome;
  }
  StixBundle bundle = read_stix_bundle(fetched.body, name);
  // A bundle that reads without error but yields no indicators is refused as well, so it cannot
  // replace a useful file with one that detects nothing.
  if (bundle.error || bundle.indicators.empty()) {
    outcome.message = name + ": " + url + " is " +
                      (bundle.error ? "not a usable bundle (" + *bundle.error + ")"
                                    : std::string("a bundle without indicators this service reads")) +
                      "; left as it was";
    return outcome;
  }
  // Parsed again as a full document, so the saved file keeps everything the feed sent, including
  // indicators that were skipped, and gains only the two added fields.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(fetched.body);
  doc["x_adbdeck_source"] = url;
  doc["x_adbdeck_fetched"] = std::string(date);
  try {
    // Creates the folder on the first run and does nothing if it exists. The temporary file could
    // not be created without it.
    std::filesystem::create_directories(folder);
    replace_file_atomically(folder / name, doc.dump(1));
  } catch (const std::exception& e) {
    outcome.message = name + ": " + e.what() + "; left as it was";
    return outcome;
  }
  outcome.replaced = true;
  // Counts the indicators that were read, not all those in the file; the message adds the skipped
  // ones when there are any.
  outcome.entries = bundle.indicators.size();
  outcome.message = name + ": " + std::to_string(bundle.indicators.size()) + " indicators from " + url +
                    (bundle.skipped ? " (" + std::to_string(bundle.skipped) + " of a pattern form not read)" : "");
  return outcome;
}

std::string utc_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills the caller's own struct, unlike gmtime, which returns shared storage. Its result is UTC,
  // which is what makes the fixed Z in the format true.
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace adbdeck
