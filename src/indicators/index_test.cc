/*
 * Runs load_indicators on files written to a scratch folder and checks the lookups, counts and
 * status JSON that come out. One test mixes good, broken and ignored files; the other covers an
 * empty list and a missing folder. The fixture is built anew for each test, so neither files nor
 * cached lists pass from one to the other.
 */
#include "indicators/index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/test_support.h"

namespace adbdeck {
namespace {

namespace fs = std::filesystem;
using K = IndicatorKind;

class Indicators : public ::testing::Test {
 protected:
  // Creating the indicator folder also creates malware/, which the list files need because opening
  // a stream for writing makes no folders.
  void SetUp() override {
    files.folder = scratch.dir();
    fs::create_directories(files.folder / kIndicatorFolder);
  }
  void write(const fs::path& rel, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything loads it.
    std::ofstream(files.folder / rel, std::ios::binary) << text;
  }
  testing::Scratch scratch{"adbdeck-indicators"};
  ThreatListFiles files;
};

TEST_F(Indicators, BundlesAndPlainListsFeedOneLookup) {
  // The bundle names a single threat and has no relationships, so SpyTrack becomes the label of
  // every indicator in it. The two patterns hold four values.
  write("malware/indicators/a.stix2", R"({"type":"bundle","objects":[
    {"type":"malware","id":"malware--1","name":"SpyTrack"},
    {"type":"indicator","id":"indicator--1","name":"app","pattern_type":"stix",
     "pattern":"[app:id = 'com.spy.tracker'] OR [domain-name:value = 'spy.example']"},
    {"type":"indicator","id":"indicator--2","pattern_type":"stix",
     "pattern":"[ipv6-addr:value = '2001:db8::7'] OR [file:hashes.sha256 = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA']"}]})");
  // No threat is named here, so the match falls back to the indicator's own name, "Other".
  write("malware/indicators/b.json", R"({"type":"bundle","objects":[
    {"type":"indicator","id":"indicator--9","name":"Other","pattern":"[app:id = 'com.spy.tracker']","pattern_type":"stix"}]})");
  write("malware/indicators/broken.json", "{\"objects\": [");
  write("malware/indicators/notes.txt", "[app:id = 'ignored.by.extension']");
  write("malware/malicious_ips.txt", "# Written by adbdeck-refresh-lists on 2026-12-01T00:00:00Z from:\n203.0.113.5\n");
  write("malware/malware_hash.txt", std::string(64, 'b') + "\n");

  IndicatorIndex index = load_indicators(files);
  auto app = index.lookup(K::kAppId, "com.spy.tracker");
  ASSERT_EQ(app.size(), 2u);  // one per bundle that names it
  std::vector<std::string> labels{app[0].label, app[1].label};
  // The multimap promises no order between these two bundles' matches, so the labels are sorted
  // before comparing.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"Other", "SpyTrack"}));
  EXPECT_TRUE(index.lookup(K::kAppId, "com.spy").empty());

  // Domains match themselves and what lies under them, in any letter case.
  EXPECT_EQ(index.lookup(K::kDomain, "API.Spy.Example").size(), 1u);
  // Parents are cut at dots, so a name that merely ends in the same letters does not match.
  EXPECT_TRUE(index.lookup(K::kDomain, "notspy.example").empty());
  EXPECT_TRUE(index.lookup(K::kDomain, "example").empty());

  // Addresses in any written form; the plain list by its own exact rule.
  EXPECT_EQ(index.lookup(K::kAddress, "2001:DB8:0:0::7").size(), 1u);
  auto listed = index.lookup(K::kAddress, "203.0.113.5");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].source, "malware/malicious_ips.txt");
  EXPECT_EQ(index.lookup(K::kAddress, "::ffff:203.0.113.5").size(), 1u);
  // The bundle writes this digest in capitals; both sides meet in lower case.
  EXPECT_EQ(index.lookup(K::kFileSha256, std::string(64, 'a')).size(), 1u);
  EXPECT_EQ(index.lookup(K::kFileSha256, std::string(64, 'b')).size(), 1u);

  // Two bundles name this app, but it is one distinct value.
  EXPECT_EQ(index.count(K::kAppId), 1u);
  // One address comes from the bundle and one from the plain list; the digests below split the
  // same way.
  EXPECT_EQ(index.count(K::kAddress), 2u);
  EXPECT_EQ(index.count(K::kFileSha256), 2u);

  // The time affects only age_days, which is not checked here.
  nlohmann::json status = indicator_status_json(index, 0);
  std::vector<std::string> names;
  for (const auto& s : status["sources"]) names.push_back(s["file"]);
  EXPECT_EQ(names, (std::vector<std::string>{"malware/indicators/a.stix2", "malware/indicators/b.json",
                                             "malware/indicators/broken.json", "malware/malicious_ips.txt",
                                             "malware/malware_hash.txt"}));
  // Entry 2 is broken.json and entry 3 the address list, by the order checked above.
  EXPECT_TRUE(status["sources"][2]["error"].is_string());
  EXPECT_EQ(status["sources"][3]["version"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(status["empty"], nlohmann::json::array({"no signing certificates loaded: refresh the lists"}));
  // Each message names its kind, the two certificate kinds as one.
  EXPECT_EQ(status["empty_kinds"], nlohmann::json::array({"cert_sha256"}));
}

TEST_F(Indicators, NothingLoadedIsSaidPlainly) {
  write("malware/malware_hash.txt", "# only a comment\n");
  IndicatorIndex index = load_indicators(files);
  nlohmann::json status = indicator_status_json(index, 0);
  // A list that exists but holds no entries counts as nothing loaded, just like a missing one.
  EXPECT_EQ(status["kinds"]["file_sha256"], 0);
  const auto& empty = status["empty"];
  for (const char* message : {"no app ids loaded: refresh the lists",
                              "no malicious addresses loaded: refresh the lists",
                              "no malware digests loaded: refresh the lists"})
    EXPECT_NE(std::find(empty.begin(), empty.end(), message), empty.end()) << message;
  ASSERT_EQ(status["empty_kinds"].size(), empty.size());
  for (size_t i = 0; i < empty.size(); ++i) {
    if (empty[i] == "no malware digests loaded: refresh the lists") {
      EXPECT_EQ(status["empty_kinds"][i], "file_sha256");
    }
  }
  // No indicator folder at all is the same as an empty one.
  fs::remove_all(files.folder / kIndicatorFolder);
  EXPECT_EQ(load_indicators(files).count(K::kAppId), 0u);
}

}  // namespace
}  // namespace adbdeck
