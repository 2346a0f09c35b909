/*
 * Checks the listing parsers on literal text, so no device is needed. Long lines go through
 * parse_file_listing_improved, bare ones through parse_simple_listing, and the tests compare the
 * entries that come back field by field. The flags in needs_type_test run parallel to entries, so
 * index i in one belongs to index i in the other, and both count what is left after the skipped
 * lines. Adding a line to an input therefore shifts the indexes asserted below it. The last test
 * reads a recorded listing from disk and is skipped when that is absent.
 */
#include "files/listing_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace adbdeck {
namespace {

// One input line and the fields expected from it. The link count has no column, and an empty
// link_target stands for a line that is not a link.
struct Row {
  const char* line;
  const char* permissions;
  const char* owner;
  const char* group;
  const char* size;
  const char* date;
  const char* name;
  const char* link_target;
};

// The worked examples of the long-listing reading, with the names as the
// device means them: every date form is found by its shape, and the name is
// the rest of the line.
TEST(ParseLongListing, WorkedExamples) {
  // The words before the date vary: the last row has no link count, so four stand there instead of
  // five, and "1, 3" makes two words of one size. Rows in both date styles hold names with blanks,
  // which must not be cut at the first word.
  const Row rows[] = {
      {"drwxrwx--x 2 root sdcard_rw 4096 2024-01-15 10:23 Alarms", "drwxrwx--x", "root",
       "sdcard_rw", "4096", "2024-01-15 10:23", "Alarms", ""},
      {"-rw-rw---- 1 u0_a1 media_rw 12345 2024-01-15 10:23:45 photo.jpg", "-rw-rw----", "u0_a1",
       "media_rw", "12345", "2024-01-15 10:23:45", "photo.jpg", ""},
      {"-rw-rw---- 1 u0_a1 media_rw 12345 2024-01-15 10:23 my file.txt", "-rw-rw----", "u0_a1",
       "media_rw", "12345", "2024-01-15 10:23", "my file.txt", ""},
      {"lrwxrwxrwx 1 root root 21 2024-01-15 10:23 sdcard -> /storage/self/primary",
       "lrwxrwxrwx", "root", "root", "21", "2024-01-15 10:23", "sdcard",
       "/storage/self/primary"},
      {"drwxrwx--x 3 root sdcard_r 4096 Jan 15 10:23 Android", "drwxrwx--x", "root", "sdcard_r",
       "4096", "Jan 15 10:23", "Android", ""},
      {"drwxrwx--x 3 root sdcard_r 4096 Jan 15 2023 DCIM", "drwxrwx--x", "root", "sdcard_r",
       "4096", "Jan 15 2023", "DCIM", ""},
      {"-rw-rw---- 1 root sdcard_r 4096 Jan 15 10:23 holiday photos.zip", "-rw-rw----", "root",
       "sdcard_r", "4096", "Jan 15 10:23", "holiday photos.zip", ""},
      {"-rw-rw---- 1 root sdcard_r 4096 Jan 15 10:23 my file.txt", "-rw-rw----", "root",
       "sdcard_r", "4096", "Jan 15 10:23", "my file.txt", ""},
      {"crw-rw-rw- 1 root root 1, 3 2024-01-15 10:23 null", "crw-rw-rw-", "root", "root",
       "1, 3", "2024-01-15 10:23", "null", ""},
      {"-rw-rw---- root sdcard_r 1234 2014-01-01 10:00 foo.txt", "-rw-rw----", "root",
       "sdcard_r", "1234", "2014-01-01 10:00", "foo.txt", ""},
  };
  for (const Row& r : rows) {
    ParsedListing p = parse_file_listing_improved(r.line, "/sdcard");
    // An assertion that stops the test, because entries[0] is read next and would be out of range
    // on an empty result.
    ASSERT_EQ(p.entries.size(), 1u) << r.line;
    const FileEntry& e = p.entries[0];
    EXPECT_EQ(e.permissions, r.permissions) << r.line;
    EXPECT_EQ(e.owner, r.owner) << r.line;
    EXPECT_EQ(e.group, r.group) << r.line;
    EXPECT_EQ(e.size, r.size) << r.line;
    EXPECT_EQ(e.date, r.date) << r.line;
    EXPECT_EQ(e.name, r.name) << r.line;
    EXPECT_EQ(e.link_target, r.link_target) << r.line;
    EXPECT_EQ(e.path, "/sdcard/" + std::string(r.name)) << r.line;
  }
}

TEST(ParseLongListing, NamesKeepEveryCharacter) {
  // Exactly one blank separates date and name. With two blanks after 10:23 the second belongs to
  // the name, giving " leading blank". The row with two dates shows that the first one ends the
  // fields and the second stays in the name.
  const std::pair<const char*, const char*> cases[] = {
      {"-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 two  blanks   inside", "two  blanks   inside"},
      {"-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23  leading blank", " leading blank"},
      {"-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 trailing blank ", "trailing blank "},
      {"-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 back\\slash", "back\\slash"},
      {"-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 Error: report.txt", "Error: report.txt"},
      {"-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 2023-12-31 23:59 dated", "2023-12-31 23:59 dated"},
      {"-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 $(reboot); 'q' \"d\"", "$(reboot); 'q' \"d\""},
      {"-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 été ünïcödé.txt", "été ünïcödé.txt"},
      {"-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 -rf", "-rf"},
  };
  for (auto [line, name] : cases) {
    // The folder ends in a slash here and has none in the test above; both must join to the name
    // with a single slash.
    ParsedListing p = parse_file_listing_improved(line, "/sdcard/x/");
    ASSERT_EQ(p.entries.size(), 1u) << line;
    EXPECT_EQ(p.entries[0].name, name);
    EXPECT_EQ(p.entries[0].path, "/sdcard/x/" + std::string(name));
  }
}

// toybox `ls -la` as Android 11 to 14 print it.
TEST(ParseLongListing, ToyboxAndroidFolder) {
  // Ten lines, of which "total", "." and ".." yield nothing, leaving seven: index 0 is the IMG
  // file and index 6 the socket.
  const char* out =
      "total 64\n"
      "drwxrws--x  5 media_rw media_rw 3452 2024-03-02 09:14 .\n"
      "drwx--x--x  4 root     sdcard_rw 4096 2024-01-01 00:00 ..\n"
      "-rw-rw----  1 u0_a190  media_rw 1048576 2024-03-01 18:02 IMG_20240301_180233.jpg\n"
      "drwxrws--x  2 u0_a190  media_rw 3452 2024-02-11 12:00 .thumbnails\n"
      "lrwxrwxrwx  1 root     root       21 2023-08-22 20:12 boot -> /dev/block/mmcblk0p37\n"
      "crw-rw-rw-  1 root     root     1,   3 2023-08-22 20:12 null\n"
      "brw-------  1 root     root   179,  37 2023-08-22 20:12 mmcblk0p37\n"
      "prw-------  1 shell    shell       0 2024-03-02 09:15 fifo\n"
      "srwxrwxrwx  1 root     root        0 2024-03-02 09:15 sock\n";
  ParsedListing p = parse_file_listing_improved(out, "/sdcard/DCIM");
  ASSERT_EQ(p.entries.size(), 7u);
  EXPECT_EQ(p.entries[0].name, "IMG_20240301_180233.jpg");
  // Units step by 1024: 1048576 / 1024 / 1024 = 1.0.
  EXPECT_EQ(p.entries[0].size_hr, "1.0 MB");
  EXPECT_EQ(p.entries[0].extension, ".jpg");
  EXPECT_TRUE(p.entries[1].is_directory);
  // The leading "d" already settles the type, so the device need not be asked.
  EXPECT_FALSE(p.needs_type_test[1]);
  // Only a link may turn out to be a folder.
  EXPECT_FALSE(p.needs_type_test[0]);
  EXPECT_FALSE(p.needs_type_test[3]);
  EXPECT_TRUE(p.entries[2].is_link);
  // A link counts as neither file nor folder from its line alone; what it points to is still open.
  EXPECT_FALSE(p.entries[2].is_file);
  EXPECT_TRUE(p.needs_type_test[2]);
  // The padding in "1,   3" shrinks to one blank. As this is no byte count, size_hr repeats it
  // unconverted.
  EXPECT_EQ(p.entries[3].size, "1, 3");
  EXPECT_EQ(p.entries[3].size_hr, "1, 3");
  EXPECT_EQ(p.entries[4].size, "179, 37");
  EXPECT_EQ(p.entries[4].name, "mmcblk0p37");
  EXPECT_EQ(p.entries[5].name, "fifo");
  EXPECT_EQ(p.entries[6].owner, "root");
}

// Android 4 and 5 toolbox: no link count, and no size for folders and links.
TEST(ParseLongListing, LegacyToolbox) {
  const char* out =
      "drwxrwx--x root     sdcard_r          2014-01-01 10:00 Alarms\n"
      "-rw-rw---- root     sdcard_r     1234 2014-01-01 10:00 foo bar.txt\n"
      "lrwxrwxrwx root     root              2014-01-01 10:00 sdcard -> /storage/emulated/legacy\n"
      "crw-rw-rw- root     root       1,   3 2014-01-01 10:00 null\n";
  ParsedListing p = parse_file_listing_improved(out, "/");
  ASSERT_EQ(p.entries.size(), 4u);
  EXPECT_EQ(p.entries[0].name, "Alarms");
  EXPECT_EQ(p.entries[0].owner, "root");
  EXPECT_EQ(p.entries[0].group, "sdcard_r");
  // With three words before the date the size must stay empty, and the group must not slide into
  // its place.
  EXPECT_EQ(p.entries[0].size, "");
  EXPECT_TRUE(p.entries[0].is_directory);
  EXPECT_EQ(p.entries[1].name, "foo bar.txt");
  EXPECT_EQ(p.entries[1].size, "1234");
  EXPECT_EQ(p.entries[2].name, "sdcard");
  EXPECT_EQ(p.entries[2].link_target, "/storage/emulated/legacy");
  // Joining to the root folder must not give "//sdcard".
  EXPECT_EQ(p.entries[2].path, "/sdcard");
  EXPECT_EQ(p.entries[3].size, "1, 3");
  // Five words stand before this date, as many as in a line with a link count. Unless "1," and "3"
  // are joined first, counting words would make "1," the group.
  EXPECT_EQ(p.entries[3].group, "root");
}

// `ls -b`: one line per entry whatever the name holds.
TEST(ParseLongListing, EscapedNamesDecoded) {
  const char* out =
      "-rw-r--r--  1 root root    0 2026-12-15 07:16 \\ lead\n"
      "-rw-r--r--  1 root root    0 2026-12-15 07:12 a\\ b\n"
      "-rw-r--r--  1 root root    0 2026-12-15 07:12 b\\\\c\n"
      "-rw-r--r--  1 root root    0 2026-12-15 07:16 c\\rr\n"
      "-rw-r--r--  1 root root    0 2026-12-15 07:16 q'\"\n"
      "-rw-r--r--  1 root root    0 2026-12-15 07:16 t\\tt\n"
      "-rw-r--r--  1 root root    0 2026-12-15 07:16 trail\\ \n"
      "-rw-r--r--  1 root root    0 2026-12-15 07:12 x\\ny\n"
      "-rw-r--r--  1 root root    0 2026-12-15 07:16 \\303\\251\\001\n"
      "lrwxrwxrwx  1 root root    9 2026-12-15 07:16 l\\ ->\\ x -> /t\\ y\n"
      "lrwxrwxrwx  1 root root    9 2026-12-15 07:16 ends\\\\ -> z\n";
  ParsedListing p = parse_file_listing_improved(out, "/d", NameForm::kEscaped);
  std::vector<std::string> names;
  for (auto& e : p.entries) names.push_back(e.name);
  // Octal escapes become single bytes: \303 is 3*64 + 3 = 195, or 0xc3, and \251 is 2*64 + 5*8 + 1
  // = 169, or 0xa9.
  EXPECT_EQ(names, (std::vector<std::string>{" lead", "a b", "b\\c", "c\rr", "q'\"", "t\tt",
                                             "trail ", "x\ny", "\xc3\xa9\x01", "l -> x",
                                             "ends\\"}));
  EXPECT_EQ(p.entries[9].link_target, "/t y");
  EXPECT_EQ(p.entries[10].link_target, "z");
}

TEST(ParseLongListing, SkipsAndShortLines) {
  // Three of the nine lines survive. A short line without a date becomes an entry named by the
  // whole line, double blanks included, and a complaint from ls is treated the same way. The ". x"
  // line and the one starting with "X" give no entry.
  const char* out =
      "total 48\n"
      "\n"
      "drwxr-xr-x 2 root root 4096 2024-01-15 10:23 .\n"
      "drwxr-xr-x 2 root root 4096 2024-01-15 10:23 ..\n"
      ". x\n"
      "notes\n"
      "two  words\n"
      "ls: ./locked: Permission denied\n"
      "Xrw-r--r-- 1 root root 4096 yesterday at noon file\n";
  ParsedListing p = parse_file_listing_improved(out, "/sdcard");
  ASSERT_EQ(p.entries.size(), 3u);
  EXPECT_EQ(p.entries[0].name, "notes");
  // Fields that a short line cannot supply get these placeholders, and the entry passes for a file
  // without a type test.
  EXPECT_EQ(p.entries[0].permissions, "unknown");
  EXPECT_EQ(p.entries[0].size, "0");
  EXPECT_EQ(p.entries[0].size_hr, "0 B");
  EXPECT_EQ(p.entries[0].owner, "unknown");
  EXPECT_TRUE(p.entries[0].is_file);
  EXPECT_FALSE(p.needs_type_test[0]);
  EXPECT_EQ(p.entries[1].name, "two  words");
  EXPECT_EQ(p.entries[2].name, "ls: ./locked: Permission denied");
}

// Where no date form is found, fields are counted as before.
TEST(ParseLongListing, FieldCountReadingWithoutDateForm) {
  // Five fields come before the date. Of nine words, the sixth to eighth are the date and the
  // ninth the name; of eight, the sixth and seventh are the date. With seven, the name keeps both
  // remaining words.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"-rw-r--r-- 1 root root 12 yesterday noon report final.txt", "yesterday noon report",
       "final.txt"},
      {"-rw-r--r-- 1 root root 12 today 3 pm", "today 3", "pm"},
      {"-rw-r--r-- 1 root root 12 somewhen later", "", "somewhen later"},
      {"-rw-r--r-- 1 root root 12 a b", "a b", "a b"},
      {"-rw-r--r-- 1 root root 12 2024/01/15 longername.txt", "", "2024/01/15 longername.txt"},
  };
  for (auto [line, date, name] : cases) {
    ParsedListing p = parse_file_listing_improved(line, "/sdcard");
    ASSERT_EQ(p.entries.size(), 1u) << line;
    EXPECT_EQ(p.entries[0].date, date) << line;
    EXPECT_EQ(p.entries[0].name, name) << line;
  }
}

TEST(ParseSimpleListing, ExactNamesInOrder) {
  // Just the exact names "." and ".." are dropped, so ". " with its trailing blank stays, while
  // the line of two blanks counts as blank.
  ParsedListing p = parse_simple_listing(". \n.\n..\nb c\n\n  \nError: report.txt\nA\n", "/sdcard");
  std::vector<std::string> names;
  for (auto& e : p.entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{". ", "b c", "Error: report.txt", "A"}));
  EXPECT_TRUE(p.bare);
  // A bare name tells nothing about its type, so file permissions stand in until the type test is
  // answered.
  EXPECT_EQ(p.entries[1].permissions, "-rw-r--r--");
  EXPECT_EQ(p.entries[1].size_hr, "0 B");
  EXPECT_EQ(p.entries[1].path, "/sdcard/b c");
  EXPECT_TRUE(p.needs_type_test[3]);
}

// The recorded real listing, when the shared recordings are present.
TEST(ParseLongListing, RecordedDevBlockByName) {
  std::filesystem::path f = std::filesystem::path(ADBDECK_SOURCE_DIR) /
                            "../shared/fixtures/android/ls-la-dev-block-by-name.txt";
  // GTEST_SKIP also returns from the test, so the file is not opened when it is absent.
  if (!std::filesystem::exists(f)) GTEST_SKIP() << "no recorded outputs at " << f;
  std::ifstream in(f);
  std::stringstream ss;
  ss << in.rdbuf();
  ParsedListing p = parse_file_listing_improved(ss.str(), "/dev/block/by-name");
  // Without this, a parse that found nothing would pass, since the loop below would check nothing.
  ASSERT_FALSE(p.entries.empty());
  for (const auto& e : p.entries) {
    EXPECT_TRUE(e.is_link) << e.name;
    // A blank here would mean that part of the date or the link target had ended up in the name.
    EXPECT_EQ(e.name.find(' '), std::string::npos) << e.name;
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(e.link_target.rfind("/dev/block/", 0), 0u) << e.name;
    // The form "2024-01-15 10:23" has 10 + 1 + 5 = 16 characters; seconds would make it longer.
    EXPECT_EQ(e.date.size(), 16u) << e.name;
  }
}

}  // namespace
}  // namespace adbdeck
