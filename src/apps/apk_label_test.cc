#include "apps/apk_label.h"

#include <gtest/gtest.h>

#include "apps/apk_fixture.h"

namespace adbdeck {
namespace {

using testing::ManifestFixture;
using testing::TableFixture;
using testing::TypeChunkFixture;
using Kind = ManifestLabel::Kind;
using Layout = TypeChunkFixture::Layout;

// --- manifests --------------------------------------------------------------

struct ManifestCase {
  const char* what;
  ManifestFixture fx;
  Kind kind;
  std::string text;
  uint32_t id;
};

TEST(ManifestLabel, ReadsTheApplicationLabelInEachForm) {
  auto fx = [](ManifestFixture::Label label, bool utf8, bool map = true, std::string text = "") {
    ManifestFixture s;
    s.label = label;
    s.utf8 = utf8;
    s.resource_map = map;
    s.text = std::move(text);
    s.resource_id = 0x7f0b0021;
    return s;
  };
  using L = ManifestFixture::Label;
  const ManifestCase cases[] = {
      {"reference, UTF-16 pool", fx(L::kReference, false), Kind::kReference, "", 0x7f0b0021},
      {"reference, UTF-8 pool", fx(L::kReference, true), Kind::kReference, "", 0x7f0b0021},
      {"literal, UTF-16 pool", fx(L::kText, false, true, "Notes"), Kind::kText, "Notes", 0},
      {"literal, UTF-8 pool", fx(L::kText, true, true, "Notes"), Kind::kText, "Notes", 0},
      {"literal named by the typed value only", fx(L::kTypedString, false, true, "Calc"), Kind::kText, "Calc", 0},
      {"beyond ASCII, UTF-16 (a surrogate pair)", fx(L::kText, false, true, "Café 日記 😀"), Kind::kText, "Café 日記 😀", 0},
      {"beyond ASCII, UTF-8", fx(L::kText, true, true, "Café 日記 😀"), Kind::kText, "Café 日記 😀", 0},
      {"no resource map: matched by name and namespace", fx(L::kReference, false, false), Kind::kReference, "", 0x7f0b0021},
      {"markup is text like any other", fx(L::kText, true, true, "<b>x</b>"), Kind::kText, "<b>x</b>", 0},
      {"no label", fx(L::kNone, false), Kind::kNone, "", 0},
      {"a blank label is none", fx(L::kText, true, true, " \n "), Kind::kNone, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ManifestLabel got = manifest_label(testing::manifest(c.fx));
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.resource_id, c.id);
  }
}

TEST(ManifestLabel, OnlyTheApplicationElementCounts) {
  // The same attribute on another element (an activity's label) is not the
  // app's.
  ManifestFixture s;
  s.application_name = "activity";
  EXPECT_EQ(manifest_label(testing::manifest(s)).kind, Kind::kNone);

  // A label attribute of another namespace is not android:label: with a
  // resource map the attribute's id decides, so an id other than the
  // label's is passed over even when the name reads "label".
  std::string xml = testing::manifest(ManifestFixture{});
  // The map's second id (the "label" name's) turned into another id.
  std::string map_label_id("\x01\x00\x01\x01", 4);
  size_t at = xml.find(map_label_id);
  ASSERT_NE(at, std::string::npos);
  xml[at] = '\x05';
  EXPECT_EQ(manifest_label(xml).kind, Kind::kNone);
}

TEST(ManifestLabel, RefusesWhatIsNotABinaryManifest) {
  const std::string inputs[] = {
      "",
      "<?xml version=\"1.0\"?><manifest/>",        // a text manifest
      std::string("\x03\x00\x08\x00\x04\x00\x00\x00", 8),  // size below its header
      std::string("\x02\x00\x0c\x00\x10\x00\x00\x00", 8) + std::string(8, '\0'),  // a table
      std::string("\x03\x00\x08\x00\xff\xff\xff\xff", 8),  // claims 4 GB, holds nothing
  };
  for (const auto& in : inputs) EXPECT_EQ(manifest_label(in).kind, Kind::kNone);
}

// --- resource tables --------------------------------------------------------

TableFixture two_locales(Layout layout, bool compact, bool utf8) {
  TableFixture t;
  t.values = {"Weerbericht", "Weather", "Wetter"};
  t.utf8 = utf8;
  // German first: the default must be preferred wherever it stands.
  t.configs = {
      {"de", {testing::str(2), std::nullopt, testing::str(2)}, layout, compact},
      {"", {testing::str(1), std::nullopt, testing::str(0)}, layout, compact},
  };
  return t;
}

TEST(ResourceTable, ResolvesAStringInEveryEntryLayout) {
  struct Case {
    const char* what;
    Layout layout;
    bool compact;
    bool utf8;
  } const cases[] = {
      {"offsets of 32 bits", Layout::kPlain, false, true},
      {"UTF-16 value pool", Layout::kPlain, false, false},
      {"sparse", Layout::kSparse, false, true},
      {"offsets of 16 bits", Layout::kOffset16, false, true},
      {"compact entries", Layout::kPlain, true, true},
      {"sparse and compact", Layout::kSparse, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string arsc = testing::resource_table(two_locales(c.layout, c.compact, c.utf8));
    EXPECT_EQ(resolve_string_resource(arsc, 0x7f010000), "Weather");
    EXPECT_EQ(resolve_string_resource(arsc, 0x7f010002), "Weerbericht");
    // An entry no configuration holds, one past the end, another package,
    // another type, type 0.
    for (uint32_t id : {0x7f010001u, 0x7f010003u, 0x7f01ffffu, 0x01010000u, 0x7f030000u, 0x7f000000u}) {
      EXPECT_EQ(resolve_string_resource(arsc, id), std::nullopt) << std::hex << id;
    }
  }
}

TEST(ResourceTable, TakesTheFirstConfigurationWithoutADefault) {
  TableFixture t;
  t.values = {"Météo", "Wetter"};
  t.configs = {{"fr", {testing::str(0)}}, {"de", {testing::str(1)}}};
  EXPECT_EQ(resolve_string_resource(testing::resource_table(t), 0x7f010000), "Météo");
  // A default that lacks the entry does not hide the others' value.
  t.configs.push_back({"", {std::nullopt}});
  EXPECT_EQ(resolve_string_resource(testing::resource_table(t), 0x7f010000), "Météo");
}

TEST(ResourceTable, FollowsReferencesButNotForever) {
  TableFixture t;
  t.values = {"Notes"};
  t.configs = {{"", {testing::ref(0x7f010001), testing::ref(0x7f010002), testing::str(0),
                     testing::ref(0x7f010003) /* itself */, testing::TableValue{0x10, 5} /* an int */}}};
  std::string arsc = testing::resource_table(t);
  EXPECT_EQ(resolve_string_resource(arsc, 0x7f010000), "Notes");
  EXPECT_EQ(resolve_string_resource(arsc, 0x7f010003), std::nullopt);
  EXPECT_EQ(resolve_string_resource(arsc, 0x7f010004), std::nullopt);
}

TEST(ResourceTable, TheStringTypeIsFoundAmongOthers) {
  // The string type placed second (id 2) after a drawable type whose entry
  // would read as a string if types were confused.
  TableFixture t;
  t.values = {"Drawable", "Clock"};
  t.type_id = 2;
  t.configs = {{"", {testing::str(1)}}};
  std::string arsc = testing::resource_table(t);
  EXPECT_EQ(resolve_string_resource(arsc, 0x7f020000), "Clock");
  EXPECT_EQ(resolve_string_resource(arsc, 0x7f010000), "Drawable");  // the drawable's own value
}

// --- cut and damaged input --------------------------------------------------

// Every prefix of a valid file: never a read past the end (the sanitizer
// build checks), and either the full answer or none, never another one.
TEST(CutInput, EveryPrefixGivesTheAnswerOrNothing) {
  ManifestFixture ms;
  ms.elements_before = 3;
  for (bool utf8 : {false, true}) {
    ms.utf8 = utf8;
    std::string xml = testing::manifest(ms);
    size_t answered_from = xml.size() + 1;
    for (size_t n = 0; n <= xml.size(); ++n) {
      ManifestLabel got = manifest_label(std::string_view(xml).substr(0, n));
      if (got.kind == Kind::kNone) continue;
      EXPECT_EQ(got.kind, Kind::kReference) << n;
      EXPECT_EQ(got.resource_id, ms.resource_id) << n;
      answered_from = std::min(answered_from, n);
    }
    // The label is read once its attribute is whole, before the file ends.
    EXPECT_LT(answered_from, xml.size());
  }
  for (Layout layout : {Layout::kPlain, Layout::kSparse, Layout::kOffset16}) {
    std::string arsc = testing::resource_table(two_locales(layout, false, true));
    for (size_t n = 0; n <= arsc.size(); ++n) {
      auto got = resolve_string_resource(std::string_view(arsc).substr(0, n), 0x7f010000);
      // Cut before the default configuration, the German one is what there is.
      if (got) {
        EXPECT_TRUE(*got == "Weather" || *got == "Wetter") << n << " " << *got;
      }
    }
    EXPECT_EQ(resolve_string_resource(arsc, 0x7f010000), "Weather");
  }
}

// The bound cuts into the global string pool: nothing comes back.
TEST(CutInput, ATableCutInItsStringPoolGivesNothing) {
  TableFixture t;
  t.values = {std::string(5000, 'x'), "Weather"};
  t.configs = {{"", {testing::str(1)}}};
  std::string arsc = testing::resource_table(t);
  EXPECT_EQ(resolve_string_resource(arsc, 0x7f010000), "Weather");
  EXPECT_EQ(resolve_string_resource(std::string_view(arsc).substr(0, 4000), 0x7f010000), std::nullopt);
}

// Each byte overwritten with values that break sizes and offsets: the
// parsers answer something or nothing without reading out of bounds.
TEST(CutInput, DamagedBytesAreSurvived) {
  std::string xml = testing::manifest(ManifestFixture{});
  std::string arsc = testing::resource_table(two_locales(Layout::kSparse, true, false));
  for (char v : {'\x00', '\x7f', '\x80', '\xff'}) {
    for (size_t i = 0; i < xml.size(); ++i) {
      std::string bad = xml;
      bad[i] = v;
      ManifestLabel got = manifest_label(bad);
      if (got.kind == Kind::kText) {
        EXPECT_LE(got.text.size(), 300u);
      }
    }
    for (size_t i = 0; i < arsc.size(); ++i) {
      std::string bad = arsc;
      bad[i] = v;
      (void)resolve_string_resource(bad, 0x7f010000);
    }
  }
}

// --- the label as shown -----------------------------------------------------

TEST(CleanLabel, MakesDeviceTextSafeToShow) {
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"  Notes \n", "Notes"},
      {"Two\nlines\ttab", "Two lines tab"},
      {"Caf\xc3\xa9", "Café"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"cut \xe6\x97", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {std::string("nul\0in", 6), "nul in"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_label(c.in), c.out) << c.in;
  std::string long_label(10000, 'a');
  EXPECT_LE(clean_label(long_label).size(), 260u);
  // Cut at a character boundary: still valid UTF-8 that the JSON writer takes.
  std::string long_multibyte;
  for (int i = 0; i < 1000; ++i) long_multibyte += "日";
  std::string cut = clean_label(long_multibyte);
  EXPECT_EQ(cut.size() % 3, 0u);
}

}  // namespace
}  // namespace adbdeck
