/*
 * Tests the label reader from its parts up to the route's answer. The listing parser and the
 * base64 decoder are fed literal text; the rest runs read_app_labels against a scripted phone
 * whose APK files are built in memory. That fixture records each section command and counts script
 * runs, so the tests can tell a cached label from one read again. The cache lives as long as one
 * test, and repeated reads within a test build on each other.
 */
#include "apps/app_labels.h"

#include <gtest/gtest.h>

#include "apps/apk_fixture.h"
#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

using testing::ManifestFixture;
using testing::TableFixture;
using testing::base64;

// Three lines survive. The others fall to a missing "package:" prefix, a relative path, "-rf" as a
// name, or no = at all. The carriage return and the trailing blank check that lines are trimmed
// before the version is cut off.
TEST(ApkListing, ReadsPathNameAndVersion) {
  auto apks = parse_apk_listing(
      "package:/data/app/~~Xy9_-a==/com.example.notes-Qw==/base.apk=com.example.notes versionCode:42\n"
      "package:/system/app/Clock/Clock.apk=com.android.deskclock\r\n"
      "package:/product/app/Maps/Maps.apk=com.google.android.apps.maps versionCode:1101 \n"
      "\n"
      "WARNING: linker: something\n"
      "package:relative/base.apk=com.example.relative versionCode:1\n"
      "package:/data/app/x/base.apk=-rf versionCode:1\n"
      "package:/data/app/x/base.apk\n");
  ASSERT_EQ(apks.size(), 3u);
  EXPECT_EQ(apks["com.example.notes"].path, "/data/app/~~Xy9_-a==/com.example.notes-Qw==/base.apk");
  EXPECT_EQ(apks["com.example.notes"].version_code, "42");
  EXPECT_EQ(apks["com.android.deskclock"].path, "/system/app/Clock/Clock.apk");
  EXPECT_EQ(apks["com.android.deskclock"].version_code, "");
  EXPECT_EQ(apks["com.google.android.apps.maps"].version_code, "1101");
}

TEST(Base64, DecodesWhatToyboxPrints) {
  std::string bytes;
  // 7 is odd, so the first 256 steps run through every byte value once.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  // The lengths cover no, one and two padding signs. 57 bytes fill exactly one line of 76
  // characters, and 58 need a second.
  for (size_t n : {0u, 1u, 2u, 3u, 57u, 58u, 300u}) {
    EXPECT_EQ(decode_base64(base64(bytes.substr(0, n))), bytes.substr(0, n)) << n;
  }
  EXPECT_EQ(decode_base64("QUJD\r\nRA=="), "ABCD");
  // The first fails at "!" and not at the blank, the second leaves a single character over, the
  // third has data after its padding, and the last is an error message, refused at its colon.
  for (const char* bad : {"QU JD!", "QUJDR", "QQ==QQ==", "adb: error: closed"}) {
    EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
  }
}

// A phone of four apps: a label as a resource, a literal one, none at all,
// and one whose table is cut inside its string pool.
class LabelsOnPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    TableFixture table;
    table.values = {"Weather", "Wetter"};
    // The German entry comes first and points at "Wetter", so taking the first configuration
    // instead of the default one would show up in the label.
    table.configs = {{"de", {testing::str(1)}}, {"", {testing::str(0)}}};
    tables_["weather"] = testing::resource_table(table);
    TableFixture big;
    big.values = {std::string(3000, 'x'), "Cut"};
    big.configs = {{"", {testing::str(1)}}};
    // The first string alone is 3000 characters long, so a cut at 2000 bytes ends before "Cut",
    // the string the label refers to.
    tables_["cut"] = testing::resource_table(big).substr(0, 2000);

    ManifestFixture literal;
    literal.label = ManifestFixture::Label::kText;
    literal.text = "Notes";
    manifests_["notes"] = testing::manifest(literal);
    ManifestFixture none;
    none.label = ManifestFixture::Label::kNone;
    manifests_["plain"] = testing::manifest(none);
    manifests_["weather"] = manifests_["cut"] = testing::manifest(ManifestFixture{});

    listing("42");
    // Plays the device for one section: the file asked for picks the map, and the directory before
    // base.apk picks the app.
    bridge.answer_sections([this](const std::string& commands) {
      sections.push_back(commands);
      for (auto* files : {&manifests_, &tables_}) {
        bool table = files == &tables_;
        if ((commands.find("resources.arsc") != std::string::npos) != table) continue;
        for (const auto& [app, bytes] : *files) {
          if (commands.find("/" + app + "/base.apk") != std::string::npos) return ScriptSection{0, base64(bytes)};
        }
      }
      // An app without such a file gets a section that arrived empty, which differs from a run cut
      // short.
      return ScriptSection{0, ""};
    });
  }

  // Only the weather app's version and the serial vary, so a test can update one app or swap the
  // phone and leave all else alone.
  void listing(const std::string& weather_version, const std::string& serial = "SIM0000001") {
    bridge.answer(kApkListingCommand,
                  serial + "\npackage:/data/app/~~a==/weather/base.apk=com.example.weather versionCode:" + weather_version +
                      "\npackage:/data/app/~~b==/notes/base.apk=com.example.notes versionCode:7\n"
                      "package:/system/app/plain/base.apk=com.example.plain versionCode:1\n"
                      "package:/data/app/~~c==/cut/base.apk=com.example.cut versionCode:3\n");
  }

  std::map<std::string, std::string> read(const std::vector<std::string>& packages, const std::string& device = "phone") {
    // `sections` shows the latest read only, while the bridge's calls, and so scripts(), add up
    // over the whole test.
    sections.clear();
    return read_app_labels(bridge, cache, device, packages, options);
  }

  size_t scripts() const {
    size_t n = 0;
    // Each framed script shows up among the calls as "shell sh"; the listings are separate calls
    // and are not counted.
    for (const auto& c : bridge.calls()) n += c == "shell sh";
    return n;
  }

  ScriptedBridge bridge;
  LabelCache cache;
  LabelReadOptions options;
  std::vector<std::string> sections;
  std::map<std::string, std::string> manifests_, tables_;
};

// Covers the ways a label can come out: from a table, straight from the manifest, and the package
// name for an app with no label, with a cut table or not installed.
TEST_F(LabelsOnPhone, ReadsEachKindOfLabelAndFallsBackToTheName) {
  auto labels = read({"com.example.weather", "com.example.notes", "com.example.plain", "com.example.cut",
                      "com.example.gone"});
  EXPECT_EQ(labels["com.example.weather"], "Weather");  // the default configuration's
  EXPECT_EQ(labels["com.example.notes"], "Notes");
  EXPECT_EQ(labels["com.example.plain"], "com.example.plain");
  EXPECT_EQ(labels["com.example.cut"], "com.example.cut");
  EXPECT_EQ(labels["com.example.gone"], "com.example.gone");  // not installed: nothing asked
  // One script for the manifests, one for the tables of the two labels
  // that are resources; the gone package asks the device nothing.
  EXPECT_EQ(scripts(), 2u);
  // Four manifests and two tables, those of weather and cut.
  ASSERT_EQ(sections.size(), 6u);
  EXPECT_EQ(sections[0].find("com.example.gone"), std::string::npos);
  for (const auto& s : sections) EXPECT_EQ(s.find("/gone/"), std::string::npos);
}

TEST_F(LabelsOnPhone, SectionsQuoteThePathAndBoundTheBytes) {
  options.manifest_bytes = 1000;
  options.table_bytes = 2000;
  read({"com.example.weather"});
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], "unzip -p '/data/app/~~a==/weather/base.apk' AndroidManifest.xml 2>/dev/null | head -c 1000 | base64");
  EXPECT_EQ(sections[1], "unzip -p '/data/app/~~a==/weather/base.apk' resources.arsc 2>/dev/null | head -c 2000 | base64");
  // A path with a quote and a blank stays one word.
  EXPECT_EQ(manifest_section("/data/app/it's here/base.apk", 5),
            "unzip -p '/data/app/it'\\''s here/base.apk' AndroidManifest.xml 2>/dev/null | head -c 5 | base64");
}

// Changes one part of the cache key at a time (version code, device name, serial) and counts the
// sections read afterwards.
TEST_F(LabelsOnPhone, ReadsOnceForEachDeviceAndVersion) {
  std::vector<std::string> all{"com.example.weather", "com.example.notes", "com.example.plain", "com.example.cut"};
  auto first = read(all);
  EXPECT_EQ(scripts(), 2u);
  // Again: the listing only, the same answers (those that fell back too).
  EXPECT_EQ(read(all), first);
  EXPECT_EQ(scripts(), 2u);
  EXPECT_TRUE(sections.empty());

  // An update (a new version code) is read afresh, the rest is not.
  listing("43");
  EXPECT_EQ(read(all)["com.example.weather"], "Weather");
  // The updated app costs its manifest and its table; the other three come from the cache.
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_NE(sections[0].find("/weather/"), std::string::npos);

  // Another phone with the same packages has its own entries.
  read(all, "other-phone");
  // All four manifests and both tables again, since no key matches under the new device name.
  EXPECT_EQ(sections.size(), 6u);
  // So has another phone reached by the same name (a reused address).
  listing("43", "SIM0000002");
  read(all, "other-phone");
  EXPECT_EQ(sections.size(), 6u);
  // The entries of the second serial are now kept as well, so the same read asks for no section.
  read(all, "other-phone");
  EXPECT_TRUE(sections.empty());
}

TEST_F(LabelsOnPhone, ARunCutShortIsNotRemembered) {
  bridge.answer_sections(nullptr);  // the script's run fails outright
  auto labels = read({"com.example.notes"});
  EXPECT_EQ(labels["com.example.notes"], "com.example.notes");
  // The name shown is only a fallback here. Storing it as "no label" would hide the real label
  // until the app's next update.
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(LabelsOnPhone, TablesGoInBoundedScripts) {
  manifests_["a"] = manifests_["b"] = manifests_["c"] = manifests_["weather"];
  tables_["a"] = tables_["b"] = tables_["c"] = tables_["weather"];
  // This listing has no serial line, so its first line must be read as a package and not taken for
  // the serial.
  bridge.answer(kApkListingCommand,
                "package:/data/app/a/base.apk=com.a versionCode:1\npackage:/data/app/b/base.apk=com.b versionCode:1\n"
                "package:/data/app/c/base.apk=com.c versionCode:1\n");
  options.tables_per_script = 2;
  auto labels = read({"com.a", "com.b", "com.c"});
  EXPECT_EQ(labels["com.c"], "Weather");
  EXPECT_EQ(scripts(), 3u);  // manifests, then tables 2 + 1
}

TEST_F(LabelsOnPhone, AnOlderPackageManagerWithoutVersionCodes) {
  // The refusal holds no package line, so the parsed listing is empty and the older command is
  // asked.
  bridge.answer(kApkListingCommand, "Error: Unknown option: --show-versioncode\n");
  bridge.answer(kApkListingCommandOld, "package:/data/app/~~b==/notes/base.apk=com.example.notes\n");
  EXPECT_EQ(read({"com.example.notes"})["com.example.notes"], "Notes");
}

TEST(LabelsAnswer, RefusesOrAnswersInTheOrderAsked) {
  ScriptedBridge bridge;
  LabelCache cache;
  bridge.answer(kApkListingCommand, "");
  bridge.answer(kApkListingCommandOld, "");
  EXPECT_EQ(app_labels_answer(bridge, cache, "", std::nullopt).status, 400);
  // Blank parts between commas are no names, so this counts as an empty request.
  EXPECT_EQ(app_labels_answer(bridge, cache, "", " , ,").status, 400);
  std::string many;
  // Runs up to and including the limit, which makes 65 names; the trailing comma adds none.
  for (size_t i = 0; i <= kMaxLabelPackages; ++i) many += "com.p" + std::to_string(i) + ",";
  JsonAnswer too_many = app_labels_answer(bridge, cache, "", many);
  EXPECT_EQ(too_many.status, 400);
  EXPECT_EQ(too_many.body["error"], "At most 64 packages per request");
  // All three refusals come before any command, even the listing.
  EXPECT_TRUE(bridge.calls().empty());

  // Duplicates once, invalid names (an option, a shell word) left out.
  JsonAnswer ok = app_labels_answer(bridge, cache, "", "com.b, com.a,com.b,-rf,$(reboot),bad\xff");
  EXPECT_EQ(ok.status, 200);
  // com.b stays first although the labels are gathered in a sorted map. The name with the byte
  // 0xff must be gone by now, since dump() throws on invalid UTF-8.
  EXPECT_EQ(ok.body.dump(), R"({"labels":{"com.b":"com.b","com.a":"com.a"}})");
}

}  // namespace
}  // namespace adbdeck
