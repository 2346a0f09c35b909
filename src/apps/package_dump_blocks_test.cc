/*
 * Tests the cutting of a full package dump at three levels: whole blocks from split_package_dump,
 * the line-by-line state behind packages_complete, and the permission scan fed in pieces. One long
 * sample dump drives the main block and scan tests, and small literals cover single edge cases.
 * The scan is held to one standard: its words for a package must equal those of that package's own
 * dump, and where the full dump cannot vouch for that it must give none. StreamLines is tested
 * here too, against the split of a whole result.
 */
#include "apps/package_dump_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/package_list.h"
#include "apps/permission_audit.h"
#include "apps/permissions.h"
#include "apps/test_dumps.h"
#include "device_bridge/adb_bridge.h"
#include "device_bridge/stream_lines.h"

namespace adbdeck {
namespace {

using Strings = std::vector<std::string>;

// A full dump in the form a phone prints without a package name (sections
// trimmed): resolver table, declared permissions and key sets naming the
// packages first, then the packages back to back, the factory block of an
// updated system app, and the queries that name packages alone on a line.
// com.example.app is a prefix of com.example.app2; com.example.suite runs as
// a shared user.
constexpr const char* kFullDump = R"(Verifiers:
  Required: com.android.vending (uid=10043)

Activity Resolver Table:
  Non-Data Actions:
      android.intent.action.MAIN:
        400b024 com.example.app/.MainActivity filter 9ce278d
          Action: "android.intent.action.MAIN"
          Category: "android.intent.category.LAUNCHER"

Permissions:
  Permission [com.example.app.DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION] (50a0237):
    sourcePackage=com.example.app
    uid=10201 gids=[] type=0 prot=signature
    perm=PermissionInfo{f79e3a4 com.example.app.DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION}
    flags=0x0

Key Set Manager:
  [com.example.app]
      Signing KeySets: 377

Packages:
  Package [com.example.app] (d8c71fd):
    appId=10201
    pkg=Package{635cef2 com.example.app}
    versionCode=15 minSdk=26 targetSdk=34
    versionName=1.5
    installerPackageName=com.android.vending
    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]
    declared permissions:
      com.example.app.DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION: prot=signature
    requested permissions:
      android.permission.INTERNET
      android.permission.CAMERA
      android.permission.READ_CONTACTS
      com.example.app.DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION
    install permissions:
      android.permission.INTERNET: granted=true
      com.example.app.DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION: granted=true
    User 0: ceDataInode=708886 deDataInode=1104778 installed=true hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false virtual=false quarantined=false
      installReason=4
      firstInstallTime=2026-07-07 18:35:06
      gids=[3003]
      runtime permissions:
        android.permission.CAMERA: granted=true, flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]
        android.permission.READ_CONTACTS: granted=false, flags=[ USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]
  Package [com.example.app2] (6e1f2a0):
    appId=10202
    pkg=Package{1b2c3d4 com.example.app2}
    versionName=2.0
    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]
    requested permissions:
      android.permission.RECORD_AUDIO
    User 0: ceDataInode=708890 installed=true hidden=false suspended=false stopped=false notLaunched=false enabled=0
      gids=[3003]
      runtime permissions:
        android.permission.RECORD_AUDIO: granted=true, flags=[ USER_SET ]
  Package [com.android.chrome] (6a1f0e2):
    appId=10138
    versionName=120.0.6099.144
    pkgFlags=[ SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA UPDATED_SYSTEM_APP ]
    requested permissions:
      android.permission.ACCESS_FINE_LOCATION
    User 0: ceDataInode=3014 installed=true hidden=false suspended=false stopped=false
      runtime permissions:
        android.permission.ACCESS_FINE_LOCATION: granted=false, flags=[ USER_SENSITIVE_WHEN_GRANTED ]
  Package [com.example.suite] (2c3d4e5):
    appId=10230
    sharedUser=SharedUserSetting{5e6f7a8 com.example.shared/10230}
    versionName=3.1
    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]
    requested permissions:
      android.permission.READ_SMS
    User 0: ceDataInode=3090 installed=true hidden=false suspended=false stopped=false

Hidden system packages:
  Package [com.android.chrome] (2f6c1a4):
    appId=10138
    versionName=114.0.5735.196
    pkgFlags=[ SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA ]
    requested permissions:
      android.permission.ACCESS_FINE_LOCATION
      android.permission.CAMERA

Queries:
  system apps queryable: false
  queries via component:
    com.google.android.permissioncontroller:
      com.example.app
      com.example.app2

Dexopt state:
  [com.example.app]
    path: /data/app/~~fKf4==/com.example.app-xqDn==/base.apk
)";

// Puts a CR before every line feed, so that the same dump can be tested with both line ends. The
// sample holds no CR of its own, so no line gets two.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Five blocks come from four packages, as com.android.chrome has a live block and a factory block.
// The blocks are views into `dump`, which lives through each round of the loop, so they can be
// read without copying.
TEST(SplitPackageDump, BlocksOfTheFullDump) {
  for (const std::string& dump : {std::string(kFullDump), with_crlf(kFullDump)}) {
    std::vector<PackageBlock> blocks = split_package_dump(dump);
    // An ASSERT, since the checks below index up to blocks[4].
    ASSERT_EQ(blocks.size(), 5u);
    Strings names;
    for (const auto& b : blocks) names.emplace_back(b.name);
    // Dump order puts the second com.android.chrome last, from the hidden section. The name cannot
    // tell the two apart; only the flag checked next does.
    EXPECT_EQ(names, (Strings{"com.example.app", "com.example.app2", "com.android.chrome",
                              "com.example.suite", "com.android.chrome"}));
    EXPECT_EQ(std::vector<bool>({blocks[0].hidden, blocks[1].hidden, blocks[2].hidden, blocks[3].hidden,
                                 blocks[4].hidden}),
              (std::vector<bool>{false, false, false, false, true}));
    // A block runs from its header to the line before the next header: the
    // prefix-named package gets none of its neighbour's lines.
    EXPECT_TRUE(blocks[0].text.starts_with("  Package [com.example.app] (d8c71fd):"));
    // READ_CONTACTS with granted=false is the last line of its block, so finding it shows that the
    // block did not close early. RECORD_AUDIO first appears in the next block, so its absence
    // shows that the block closed in time.
    EXPECT_NE(blocks[0].text.find("READ_CONTACTS: granted=false"), std::string_view::npos);
    EXPECT_EQ(blocks[0].text.find("RECORD_AUDIO"), std::string_view::npos);
    EXPECT_TRUE(blocks[1].text.starts_with("  Package [com.example.app2] (6e1f2a0):"));
    // CAMERA stands in the block before this one and would turn up here if the cut began too
    // early.
    EXPECT_EQ(blocks[1].text.find("CAMERA"), std::string_view::npos);
    // The last block of a section stops at the next section.
    EXPECT_EQ(blocks[3].text.find("Hidden"), std::string_view::npos);
    EXPECT_EQ(blocks[4].text.find("Queries"), std::string_view::npos);
    // Only the factory version of com.android.chrome requests CAMERA, on its last line before the
    // blank one, so this is neither the live block nor a shortened one.
    EXPECT_NE(blocks[4].text.find("android.permission.CAMERA"), std::string_view::npos);
  }
}

// A header counts only at an indent of two, under a package section and with its closing bracket.
// In the bracket case `[a.b (1):` opens nothing, its `x=1` stays outside, and the well-formed
// `[c.d]` after it is still found.
TEST(SplitPackageDump, OnlyHeadersUnderThePackageSectionsOpenBlocks) {
  const struct {
    const char* name;
    const char* dump;
    Strings packages;
  } cases[] = {
      {"no package section", "Key Set Manager:\n  Package [a.b] (1):\n    x=1\n", {}},
      {"header without a closing bracket",
       "Packages:\n  Package [a.b (1):\n    x=1\n  Package [c.d] (2):\n    y=1\n", {"c.d"}},
      {"a line at the headers' level ends the block",
       "Packages:\n  Package [a.b] (1):\n    x=1\n  Renamed: a.c\n    y=1\n", {"a.b"}},
      {"deeper indentation stays in the block",
       "Packages:\n  Package [a.b] (1):\n      deep\n   odd\n\n    last\n", {"a.b"}},
      {"empty dump", "", {}},
  };
  for (const auto& c : cases) {
    Strings names;
    for (const auto& b : split_package_dump(c.dump)) names.emplace_back(b.name);
    EXPECT_EQ(names, c.packages) << c.name;
  }
  // The names alone do not show where a block ends. `Renamed:` closes this one, and `y=1` is not
  // taken in afterwards, although it is indented as deeply as `x=1`.
  auto blocks = split_package_dump("Packages:\n  Package [a.b] (1):\n    x=1\n  Renamed: a.c\n    y=1\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "  Package [a.b] (1):\n    x=1\n");
  // This dump has no final line feed, so the block ends with the dump itself. The indent of three
  // and the blank line both stay inside.
  blocks = split_package_dump("Packages:\n  Package [a.b] (1):\n      deep\n   odd\n\n    last");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "  Package [a.b] (1):\n      deep\n   odd\n\n    last");
}

// A title that closes the last package section is the only sign that nothing is missing. In the
// timeout case the `***` line stands at the left margin without a final colon while the packages
// are open, which marks the dump as cut. The line also leaves the package section, so the
// `Queries:` title after it would make the dump look complete if that mark did not last.
TEST(PackageDumpLines, CompleteOnlyWhenAnotherTitleClosesThePackages) {
  const struct {
    const char* name;
    const char* dump;
    bool complete;
  } cases[] = {
      {"closed by the queries", "Packages:\n  Package [a.b] (1):\n    x=1\nQueries:\n", true},
      {"hidden section closed too",
       "Packages:\n  Package [a.b] (1):\nHidden system packages:\n  Package [a.b] (2):\n\nQueries:\n", true},
      {"ends inside the packages", "Packages:\n  Package [a.b] (1):\n    x=1\n", false},
      {"ends inside the hidden packages", "Packages:\nHidden system packages:\n  Package [a.b] (2):\n", false},
      {"timed out by dumpsys",
       "Packages:\n  Package [a.b] (1):\n*** SERVICE 'package' DUMP TIMEOUT (10000ms) EXPIRED ***\nQueries:\n",
       false},
      {"no package section", "Unable to find package: \n", false},
  };
  for (const auto& c : cases) {
    PackageDumpLines lines;
    // The kinds returned are not needed here; only the state left after the last line is checked.
    for (std::string_view line : split_lines(c.dump)) lines.next(line);
    EXPECT_EQ(lines.packages_complete(), c.complete) << c.name;
  }
}

// The stream's lines are those of the bridge's whole result, whatever the
// pieces it arrives in.
TEST(StreamLines, SameLinesAsTheWholeResultInAnyPieces) {
  // The hard cases are CRs at a piece's edge. In pieces of two, "a\r\nb" arrives as "a\r" and
  // "\nb", so the stream cannot judge the CR before it has seen the next piece.
  const char* texts[] = {"a\nb\n", "a\r\nb", "a\rb\r\r\nc", "\r\n\n", "last line without end", ""};
  for (const char* text : texts) {
    const std::string normalized = normalize_line_ends(text);
    Strings whole;
    for (std::string_view line : split_lines(normalized)) whole.emplace_back(line);
    // The sizes one to three move the cuts through the text, while 64 is longer than any of the
    // texts and hands each over in one piece.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
      StreamLines stream;
      Strings got;
      std::string_view t = text;
      for (size_t at = 0; at < t.size(); at += piece) {
        EXPECT_TRUE(stream.feed(t.substr(at, piece), [&](std::string_view l) { got.emplace_back(l); }));
      }
      // A last line without a line feed is known to be over only when the input ends, so it is
      // compared after finish.
      stream.finish([&](std::string_view l) { got.emplace_back(l); });
      EXPECT_EQ(got, whole) << ::testing::PrintToString(text) << " in pieces of " << piece;
    }
  }
  // The limit is on the line, not on the bytes fed: eight characters and their line feed pass, and
  // the next line fails at nine characters although no line feed has come yet.
  StreamLines small(8);
  EXPECT_TRUE(small.feed("12345678\n", [](std::string_view) {}));
  EXPECT_FALSE(small.feed("123456789", [](std::string_view) {}));
  EXPECT_TRUE(small.overflowed());
}

// Feeds `dump` to a scan of `packages` in pieces of `piece` bytes.
PackageDumpScan scan_of(const Strings& packages, std::string_view dump, size_t piece) {
  PackageDumpScan scan(packages);
  for (size_t at = 0; at < dump.size(); at += piece) {
    // A false from feed means that the scan wants no more input. finish still runs after that, so
    // callers ask for usable() and words() in the same state either way.
    if (!scan.feed(dump.substr(at, piece))) break;
  }
  scan.finish();
  return scan;
}

TEST(PackageDumpScan, EachPackageGetsItsOwnDumpsWords) {
  const Strings wanted = {"com.example.app", "com.example.app2", "com.android.chrome",
                          "com.example.suite", "com.example.gone"};
  for (const std::string& dump : {std::string(kFullDump), with_crlf(kFullDump)}) {
    // Single bytes split every line and every CR LF pair, 13 makes the cuts fall at shifting
    // places in the lines, and the full size feeds the dump at once.
    for (size_t piece : {size_t{1}, size_t{13}, dump.size()}) {
      PackageDumpScan scan = scan_of(wanted, dump, piece);
      ASSERT_TRUE(scan.usable()) << piece;
      // Each permission comes twice, first from the requested list and then from the runtime
      // grants. READ_CONTACTS counts although it is not granted, and INTERNET and the app's own
      // permission are left out. Order and repeats matter, since the words must match those of a
      // one-package dump exactly.
      EXPECT_EQ(scan.words("com.example.app"),
                (Strings{"android.permission.CAMERA", "android.permission.READ_CONTACTS",
                         "android.permission.CAMERA", "android.permission.READ_CONTACTS"}));
      // The name before it is a prefix of this one, so a match on part of the name would mix the
      // CAMERA words of com.example.app into this list.
      EXPECT_EQ(scan.words("com.example.app2"),
                (Strings{"android.permission.RECORD_AUDIO", "android.permission.RECORD_AUDIO"}));
      // Its own dump prints the factory block after the live one.
      EXPECT_EQ(scan.words("com.android.chrome"),
                (Strings{"android.permission.ACCESS_FINE_LOCATION", "android.permission.ACCESS_FINE_LOCATION",
                         "android.permission.ACCESS_FINE_LOCATION", "android.permission.CAMERA"}));
      // A shared user's grants stand outside its block; a package the dump
      // lacks has no words to give: both are dumped on their own.
      EXPECT_EQ(scan.words("com.example.suite"), std::nullopt);
      EXPECT_EQ(scan.words("com.example.gone"), std::nullopt);
    }
  }
}

// The one-package dumps of the recorded form give the same words as their
// blocks in a full dump built around them.
TEST(PackageDumpScan, WordsEqualThoseOfTheOnePackageDump) {
  const struct {
    const char* package;
    const char* own_dump;
  } cases[] = {
      {"com.example.notes", test_dumps::kUserApp},
      {"com.android.chrome", test_dumps::kUpdatedSystemApp},
      {"com.example.sms", test_dumps::kAndroid11App},
  };
  for (const auto& c : cases) {
    std::string_view own = c.own_dump;
    const size_t from = own.find("Packages:\n");
    ASSERT_NE(from, std::string_view::npos);
    // A dump without a `Queries:` section is taken up to its end.
    size_t to = own.find("\nQueries:");
    if (to == std::string_view::npos) to = own.size();
    // 10 is the length of "Packages:\n", so the sections start at the first header line; the title
    // is written anew in the dump built below.
    std::string sections(own.substr(from + 10, to - from - 10));
    std::string live = sections, hidden;
    // A one-package dump has its factory block right behind the live one, while a full dump has
    // other packages in between. The two are parted here so that the scan has to bring them
    // together again. Without a hidden section `hidden` stays empty and `live` keeps everything.
    if (size_t h = sections.find("Hidden system packages:\n"); h != std::string::npos) {
      live = sections.substr(0, h);
      // 24 is the length of "Hidden system packages:\n".
      hidden = sections.substr(h + 24);
    }
    // Its blocks among others that hold sensitive words of their own, the
    // factory block after every live one, as a full dump prints them.
    const std::string full =
        "Activity Resolver Table:\n  Non-Data Actions:\n\nPackages:\n"
        "  Package [com.other.before] (1):\n    requested permissions:\n      android.permission.SEND_SMS\n" +
        live +
        "  Package [com.other.after] (2):\n    requested permissions:\n      android.permission.READ_SMS\n"
        "\nHidden system packages:\n"
        "  Package [com.other.before] (3):\n    requested permissions:\n      android.permission.USE_SIP\n" +
        hidden + "\nQueries:\n  system apps queryable: false\n";
    // Pieces of seven bytes are shorter than any header line, so each header reaches the scan in
    // parts.
    PackageDumpScan scan = scan_of({c.package}, full, 7);
    ASSERT_TRUE(scan.usable()) << c.package;
    // The expected words come from the whole one-package dump, not from the pieces cut above. They
    // must not be empty, or the comparison would prove nothing about the words.
    const Strings own_words = sensitive_permission_words(c.own_dump);
    ASSERT_FALSE(own_words.empty()) << c.package;
    EXPECT_EQ(scan.words(c.package), own_words) << c.package;
  }
}

// In the first three dumps the block of com.example.app is whole, and still no words may be given
// for it: a dump that is cut anywhere is refused for every package, as a factory block further on
// could be missing.
TEST(PackageDumpScan, DumpsThatCannotStandForOwnDumps) {
  const std::string full = kFullDump;
  // The sample has a blank line before `Queries:`, so the cut at `queries - 1` ends just after the
  // last factory line, with the hidden section still open.
  const size_t queries = full.find("Queries:");
  const struct {
    const char* name;
    std::string dump;
  } cases[] = {
      {"cut inside the packages", full.substr(0, full.find("  Package [com.example.suite]"))},
      {"cut inside the hidden packages", full.substr(0, queries - 1)},
      {"timed out by dumpsys",
       full.substr(0, queries) + "*** SERVICE 'package' DUMP TIMEOUT (10000ms) EXPIRED ***\n"},
      // Android's own full dump: grants, but no requested list.
      {"no requested lists",
       "Packages:\n  Package [com.example.app] (1):\n    appId=10201\n    install permissions:\n"
       "      android.permission.INTERNET: granted=true\n    User 0: installed=true\n      runtime permissions:\n"
       "        android.permission.CAMERA: granted=true, flags=[ USER_SET ]\nQueries:\n"},
      {"no dump at all", "Unable to find package: \n"},
  };
  for (const auto& c : cases) {
    PackageDumpScan scan = scan_of({"com.example.app"}, c.dump, 5);
    EXPECT_FALSE(scan.usable()) << c.name;
    // Refusal must show as nullopt and not as an empty list, which would read as a package without
    // sensitive permissions.
    EXPECT_EQ(scan.words("com.example.app"), std::nullopt) << c.name;
  }

  // The form without requested lists is told by its first block with
  // grants: the scan asks to stop there, whatever follows.
  std::string brief = "Packages:\n  Package [a.b] (1):\n    install permissions:\n"
                      "      android.permission.INTERNET: granted=true\n  Package [c.d] (2):\n";
  PackageDumpScan scan({"a.b"});
  // The block of a.b is still open when this piece ends, so a requested list could yet follow and
  // the scan must go on.
  EXPECT_TRUE(scan.feed(brief.substr(0, brief.find("  Package [c.d]"))));
  // The header of c.d closes the block of a.b, which had grants but no requested list, and that
  // settles the form of the dump.
  EXPECT_FALSE(scan.feed(brief.substr(brief.find("  Package [c.d]"))));
  // A shared user's package shows no requested-less grants of its own.
  PackageDumpScan shared({"a.b"});
  // These are the same grants without a requested list, but the `sharedUser=` line keeps them from
  // counting as a sign of the brief form, so the scan reads on past the header of c.d.
  EXPECT_TRUE(shared.feed("Packages:\n  Package [a.b] (1):\n    sharedUser=SharedUserSetting{1 x.y/10230}\n"
                          "    install permissions:\n      android.permission.INTERNET: granted=true\n"
                          "  Package [c.d] (2):\nQueries:\n"));
  shared.finish();
  // usable() speaks for the dump as a whole: `Queries:` closed the packages and no block gave the
  // brief form away. A single package can still have no words, as com.example.suite shows above.
  EXPECT_TRUE(shared.usable());
}

}  // namespace
}  // namespace adbdeck
