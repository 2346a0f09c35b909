// adbdeck-refresh-lists: refreshes malware/malicious_ips.txt,
// malware/malware_hash.txt and the STIX 2.1 bundles in malware/indicators/
// from public feeds named on the command line or in a config file. A list
// or bundle whose feeds cannot all be fetched stays as it was.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "indicators/threat_list.h"
#include "threats/refresh.h"

// Exits 0 when each requested list and bundle was replaced, 1 when at least one was not, and 2
// when the config cannot be read or parsed or no feed is named. With status 2 nothing has been
// fetched or written yet. Bad options leave earlier, through CLI11_PARSE, with CLI11's own status.
int main(int argc, char** argv) {
  using namespace adbdeck;
  CLI::App app{"Refreshes adbdeck's threat lists from public feeds"};
  std::string dir = "malware";
  std::string config_path;
  std::vector<std::string> address_urls, digest_urls, stix_urls;
  int time_limit = 120;
  app.add_option("--dir", dir, "folder holding the lists")->capture_default_str();
  app.add_option("--config", config_path,
                 "feed config: lines \"addresses URL\" / \"digests URL\" / \"stix2 URL\"");
  app.add_option("--addresses-url", address_urls, "feed of malicious addresses (repeatable)");
  app.add_option("--digests-url", digest_urls, "feed of malware SHA-256 digests (repeatable)");
  app.add_option("--stix2-url", stix_urls, "STIX 2.1 indicator bundle (repeatable)");
  app.add_option("--time-limit", time_limit, "seconds allowed per feed")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  // Config feeds are added after those from the command line, not instead of them: --addresses-url
  // A with a config line "addresses B" refreshes from A, then B.
  if (!config_path.empty()) {
    std::ifstream in(config_path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "adbdeck-refresh-lists: cannot read %s\n", config_path.c_str());
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
      FeedConfig config = parse_feed_config(text.str());
      address_urls.insert(address_urls.end(), config.address_feeds.begin(),
                          config.address_feeds.end());
      digest_urls.insert(digest_urls.end(), config.digest_feeds.begin(), config.digest_feeds.end());
      stix_urls.insert(stix_urls.end(), config.stix_feeds.begin(), config.stix_feeds.end());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "adbdeck-refresh-lists: %s: %s\n", config_path.c_str(), e.what());
      return 2;
    }
  }
  // Tested only after the merge, so feeds from either source are enough.
  if (address_urls.empty() && digest_urls.empty() && stix_urls.empty()) {
    std::fprintf(stderr, "adbdeck-refresh-lists: no feeds given (--config, --addresses-url, "
                         "--digests-url, --stix2-url)\n");
    return 2;
  }

  const Fetcher fetch = curl_fetcher(std::chrono::seconds(time_limit));
  // Taken once, before the first fetch, so all files written by one run carry the same date.
  const std::string date = utc_timestamp();
  const std::filesystem::path folder(dir);
  bool all_ok = true;
  // A kind without feeds returns early: its file is not touched and does not count against the
  // exit status.
  auto run = [&](const char* file, ListKind kind, const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    RefreshOutcome outcome = refresh_list(folder / file, kind, urls, fetch, date);
    std::printf("%s\n", outcome.message.c_str());
    // One failure sticks until the end, but the remaining lists and bundles are still refreshed,
    // so a run with status 1 may have replaced some of the files.
    all_ok = all_ok && outcome.replaced;
  };
  run("malicious_ips.txt", ListKind::kAddresses, address_urls);
  run("malware_hash.txt", ListKind::kDigests, digest_urls);
  // Bundles go beside the lists, in indicators/, one file per feed.
  for (const std::string& url : stix_urls) {
    RefreshOutcome outcome = refresh_bundle(folder / "indicators", url, fetch, date);
    std::printf("%s\n", outcome.message.c_str());
    all_ok = all_ok && outcome.replaced;
  }
  return all_ok ? 0 : 1;
}
