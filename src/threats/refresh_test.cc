/*
 * Checks the refresh code from the parsers up to the finished command. The first tests feed text
 * straight to the feed and config parsers and to the shipped lists. The FeedServer fixture then
 * serves good, useless and missing feeds over loopback HTTP, and its tests fetch them through the
 * real curl fetcher into a scratch folder. One test runs the built command as a child process and
 * checks its exit status. The recurring rule is that a failed refresh leaves the old file byte for
 * byte and no stray file beside it.
 */
#include "threats/refresh.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "device_bridge/process.h"
#include "indicators/threat_list.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

// SHA-256 of the EICAR antivirus test file, in lowercase, which is the form feed_entries returns.
const std::string kEicar = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";

TEST(FeedEntries, KeepsOnlyValidEntriesInStoredForm) {
  // ipsum-style (address, tab, count), plain, CSV, hosts-style sink lines,
  // ranges, names and comments.
  const char* feed =
      "# comment\n"
      "; another comment\n"
      "185.220.101.47\t9\n"
      "  45.95.147.236  \r\n"
      "\"193.233.48.112\",\"2024-01-01\",\"botnet\"\n"
      "2001:DB8:0::BAD\n"
      "::ffff:5.188.206.14\n"
      "0.0.0.0 evil.example.com\n"
      ":: sink\n"
      "10.0.0.0/8\n"
      "evil.example.com\n"
      "01.2.3.4\n"
      "185.220.101.47\n"
      "<html><body>Not found</body></html>\n";
  EXPECT_EQ(feed_entries(feed, ListKind::kAddresses),
            (Entries{"185.220.101.47", "45.95.147.236", "193.233.48.112", "2001:db8::bad",
                     "5.188.206.14"}));
  // The uppercase and lowercase digests must fold into one entry. The other lines hold 63 digits,
  // 65 digits and a "sha256:" prefix, and none of them may be trimmed into a valid digest.
  std::string upper = kEicar;
  for (auto& c : upper) c = char(toupper(c));
  EXPECT_EQ(feed_entries("# MalwareBazaar style\n" + upper + "\n" + kEicar + "\n" + kEicar.substr(1) +
                             "\n" + kEicar + "0\nsha256:" + kEicar + "\n",
                         ListKind::kDigests),
            (Entries{kEicar}));
}

// Blank and comment lines are skipped, a tab separates as well as a space, and space around a line
// is ignored. Feeds of one kind keep the order of their lines.
TEST(FeedConfig, LinesOfKindAndUrl) {
  auto c = parse_feed_config(
      "# feeds\n\naddresses https://a.example/ips.txt\n  digests\thttp://b.example/h  \n"
      "addresses https://c.example/more\n");
  EXPECT_EQ(c.address_feeds, (Entries{"https://a.example/ips.txt", "https://c.example/more"}));
  EXPECT_EQ(c.digest_feeds, (Entries{"http://b.example/h"}));
  EXPECT_EQ(parse_feed_config("stix2 https://d.example/b.stix2\n").stix_feeds,
            (Entries{"https://d.example/b.stix2"}));
  // An unknown kind, a missing URL or an extra word throws for the whole config, so a typing error
  // cannot quietly drop a feed.
  for (const char* bad : {"hashes https://x\n", "addresses\n", "addresses a b\n", "stix https://x\n"})
    EXPECT_THROW(parse_feed_config(bad), std::runtime_error) << bad;
}

TEST(ShippedLists, EveryEntryValidAndTheEicarDigestListed) {
  // Comparing each entry with its own normalised form demands more than validity: a digest in
  // uppercase would be accepted by list_entry and still fail here. A rejected entry turns into ""
  // and so fails too.
  for (auto [file, kind] : {std::pair{"malicious_ips.txt", ListKind::kAddresses},
                            std::pair{"malware_hash.txt", ListKind::kDigests}}) {
    auto read = read_list_file(fs::path(ADBDECK_SOURCE_DIR) / "malware" / file);
    ASSERT_EQ(read.status, decltype(read)::Status::kRead) << file;
    for (const auto& e : parse_entry_list(read.value, CommentRule::kTrimmedLine))
      EXPECT_EQ(list_entry(e, kind).value_or(""), e) << file;
    // Both readers' comment rules agree on the shipped files.
    EXPECT_EQ(parse_entry_list(read.value, CommentRule::kTrimmedLine),
              parse_entry_list(read.value, CommentRule::kLineAsRead));
  }
  auto digests = read_entry_set(fs::path(ADBDECK_SOURCE_DIR) / "malware" / "malware_hash.txt",
                                CommentRule::kLineAsRead);
  EXPECT_TRUE(digests.value->contains(kEicar));
}

// Feeds served from loopback only.
class FeedServer : public ::testing::Test {
 protected:
  // The handlers are registered and the port bound before the thread starts, so url() already
  // knows the port. The loop at the end waits up to about 5 s, 500 turns of 10 ms, because a
  // request sent before the server runs could fail.
  void SetUp() override {
    server.Get("/ips.txt", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("# feed\n198.51.100.23\t3\nnot-an-address\n2001:db8::1\n", "text/plain");
    });
    server.Get("/more-ips.txt", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("203.0.113.77\n198.51.100.23\n", "text/plain");
    });
    server.Get("/hashes.txt", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("# sha256\n" + kEicar + "\n", "text/plain");
    });
    // Answers with status 200 but holds no entry, as a login page does: the fetch succeeds and
    // only the content can show that the feed is useless.
    server.Get("/portal", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html>Please log in</html>", "text/html");
    });
    server.Get("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    // Of the two indicators only the app:id one counts as an entry; the process:name one is
    // skipped when counting but must stay in the saved bundle.
    server.Get("/feeds/stalkerware.stix2", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"type": "bundle", "id": "bundle--1", "objects": [
          {"type": "malware", "id": "malware--1", "name": "Tracker"},
          {"type": "indicator", "id": "indicator--1", "pattern_type": "stix",
           "pattern": "[app:id = 'com.tracker.app']"},
          {"type": "indicator", "id": "indicator--2", "pattern_type": "stix",
           "pattern": "[process:name = 'x']"}]})",
                    "application/json");
    });
    server.Get("/feeds/empty.json", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"type": "bundle", "objects": []})", "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    for (int i = 0; i < 500 && !server.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void TearDown() override {
    // The server must be stopped before the join, since the thread returns only when listening
    // ends.
    server.stop();
    thread.join();
  }
  std::string url(const char* path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counts directory entries of whatever name, so a leftover temporary file shows up as one too
  // many.
  size_t files_in_dir() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }

  httplib::Server server;
  int port = 0;
  std::thread thread;
  testing::Scratch scratch{"adbdeck-refresh"};
  // Initialised from scratch, so it has to be declared after it.
  const fs::path dir = scratch.dir();
  Fetcher fetch = curl_fetcher(std::chrono::seconds(10));
};

// The feeds hold four valid lines, but the shared address counts once, which gives 3 entries in
// order of first appearance.
TEST_F(FeedServer, WritesTheListWithSourcesAndDate) {
  const fs::path list = dir / "malicious_ips.txt";
  auto outcome = refresh_list(list, ListKind::kAddresses, {url("/ips.txt"), url("/more-ips.txt")},
                              fetch, "2026-12-15T08:00:00Z");
  EXPECT_TRUE(outcome.replaced) << outcome.message;
  EXPECT_EQ(outcome.entries, 3u);
  std::string text = read(list);
  EXPECT_NE(text.find("on 2026-12-15T08:00:00Z from:\n#   " + url("/ips.txt") + "\n#   " +
                      url("/more-ips.txt") + "\n"),
            std::string::npos)
      << text;
  // What the service's readers make of it.
  EXPECT_EQ(parse_entry_list(text, CommentRule::kLineAsRead),
            (Entries{"198.51.100.23", "2001:db8::1", "203.0.113.77"}));
  // The list must be readable by other accounts as well; a file left with the private mode 0600 of
  // a typical temporary file would fail here.
  struct stat st;
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(files_in_dir(), 1u);  // no temporary file left
}

// The good feed comes first in each pair, so its digest has already been fetched when the second
// feed fails. The list must still not be written from that half. /gone fails by its status,
// /portal by having no valid entry.
TEST_F(FeedServer, AFailedOrEmptyFeedLeavesTheListAsItWas) {
  const fs::path list = dir / "malware_hash.txt";
  // The "# shipped" line makes a rewrite visible even if the digests in it came out the same.
  replace_file_atomically(list, "# shipped\n" + kEicar + "\n");
  for (const char* path : {"/gone", "/portal"}) {
    auto outcome = refresh_list(list, ListKind::kDigests, {url("/hashes.txt"), url(path)}, fetch,
                                "2026-12-15T08:00:00Z");
    EXPECT_FALSE(outcome.replaced) << path;
    EXPECT_NE(outcome.message.find(url(path)), std::string::npos) << outcome.message;
    EXPECT_EQ(read(list), "# shipped\n" + kEicar + "\n") << path;
  }
  // Nothing listens on the port any more.
  server.stop();
  auto down = refresh_list(list, ListKind::kDigests, {url("/hashes.txt")}, fetch, "x");
  EXPECT_FALSE(down.replaced);
  EXPECT_EQ(read(list), "# shipped\n" + kEicar + "\n");
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(FeedServer, CommandRefreshesBothListsFromItsConfig) {
  const fs::path config = dir / "feeds.conf";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // child process reads it. A named stream still open here could leave the file empty or cut
  // short.
  std::ofstream(config) << "# test feeds\naddresses " << url("/ips.txt") << "\ndigests "
                        << url("/hashes.txt") << "\n";
  ProcessRequest run;
  run.argv = {ADBDECK_REFRESH_TOOL, "--dir", dir.string(), "--config", config.string()};
  run.time_limit = std::chrono::seconds(60);
  auto outcome = run_process(run);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(parse_entry_list(read(dir / "malicious_ips.txt"), CommentRule::kLineAsRead),
            (Entries{"198.51.100.23", "2001:db8::1"}));
  EXPECT_EQ(parse_entry_list(read(dir / "malware_hash.txt"), CommentRule::kLineAsRead),
            (Entries{kEicar}));

  // One list's feed failing: that list stays, the status says so.
  std::ofstream(config) << "addresses " << url("/gone") << "\ndigests " << url("/hashes.txt") << "\n";
  // The address feed now answers 404 while the digest feed still works: the exit status becomes 1
  // and the address list keeps its bytes.
  std::string before = read(dir / "malicious_ips.txt");
  outcome = run_process(run);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(read(dir / "malicious_ips.txt"), before);

  run.argv = {ADBDECK_REFRESH_TOOL, "--dir", dir.string()};
  EXPECT_EQ(run_process(run).exit_status, 2);  // no feeds at all
}

// The name joins the last path part of the URL, a part that differs between feeds, and ".stix2".
// The same URL must give the same name each time, or a refresh would add a second file instead of
// replacing the first.
TEST(BundleFileName, StableReadableAndDistinctPerFeed) {
  const std::string a = bundle_file_name("https://x.example/ioc/stalkerware.stix2?ref=main");
  EXPECT_EQ(a.substr(0, 12), "stalkerware-");
  EXPECT_EQ(a.substr(a.size() - 6), ".stix2");
  EXPECT_EQ(a, bundle_file_name("https://x.example/ioc/stalkerware.stix2?ref=main"));
  EXPECT_NE(a, bundle_file_name("https://y.example/ioc/stalkerware.stix2"));
  // An empty path, dot segments, and a space with a semicolon: no resulting name may hold a slash,
  // which could lead out of the folder, or begin with a dot.
  for (const char* url : {"https://x.example/", "https://x.example/../../etc/passwd", "https://x/a b;c"}) {
    const std::string name = bundle_file_name(url);
    EXPECT_EQ(name.find('/'), std::string::npos) << url;
    EXPECT_NE(name.front(), '.') << url;
  }
}

// The indicators folder does not exist beforehand, so refresh_bundle has to create it. The outcome
// counts the one usable indicator, while the file keeps all three objects.
TEST_F(FeedServer, FetchesABundleRecordingItsSourceAndDate) {
  const fs::path folder = dir / "indicators";
  auto outcome = refresh_bundle(folder, url("/feeds/stalkerware.stix2"), fetch, "2026-12-15T08:00:00Z");
  ASSERT_TRUE(outcome.replaced) << outcome.message;
  EXPECT_EQ(outcome.entries, 1u);
  const fs::path file = folder / bundle_file_name(url("/feeds/stalkerware.stix2"));
  auto doc = nlohmann::json::parse(read(file));
  EXPECT_EQ(doc["x_adbdeck_source"], url("/feeds/stalkerware.stix2"));
  EXPECT_EQ(doc["x_adbdeck_fetched"], "2026-12-15T08:00:00Z");
  EXPECT_EQ(doc["objects"].size(), 3u);  // kept whole, the skipped indicator too

  // What is not a usable bundle leaves the feed's file as it was.
  const std::string before = read(file);
  // An HTML page, a 404 and a well-formed bundle without objects are all refused. The last shows
  // that parsing as a bundle is not enough.
  for (const char* path : {"/portal", "/gone", "/feeds/empty.json"}) {
    auto failed = refresh_bundle(folder, url(path), fetch, "x");
    EXPECT_FALSE(failed.replaced) << path;
    EXPECT_NE(failed.message.find("left as it was"), std::string::npos) << failed.message;
  }
  EXPECT_EQ(read(file), before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file, and nothing written for the failures
}

}  // namespace
}  // namespace adbdeck
