#include "indicators/threat_list.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <barrier>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/test_support.h"

namespace adbdeck {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

// Line ends LF, CR LF and lone CR; blanks; comments plain and indented;
// padding; a repeat; a last line without its end.
constexpr const char* kMixed =
    "# header comment\n"
    "1.2.3.4\r\n"
    "  5.6.7.8  \r"
    "\t\n"
    "   # indented note\n"
    "\n"
    "1.2.3.4\n"
    "#9.9.9.9\n"
    "2001:db8::1";

TEST(ThreatListFormat, EachReaderByItsCommentRule) {
  EXPECT_EQ(parse_entry_list(kMixed, CommentRule::kLineAsRead),
            (Entries{"1.2.3.4", "5.6.7.8", "# indented note", "1.2.3.4", "2001:db8::1"}));
  EXPECT_EQ(parse_entry_list(kMixed, CommentRule::kTrimmedLine),
            (Entries{"1.2.3.4", "5.6.7.8", "1.2.3.4", "2001:db8::1"}));

  auto trimmed = EntrySet::parse(kMixed, CommentRule::kTrimmedLine);
  EXPECT_EQ(trimmed.size(), 3u);  // the repeat counts once
  for (const char* e : {"1.2.3.4", "5.6.7.8", "2001:db8::1"}) EXPECT_TRUE(trimmed.contains(e)) << e;
  for (const char* e : {"# indented note", "#9.9.9.9", "9.9.9.9", "  5.6.7.8  ", "1.2.3.4\r", "",
                        "1.2.3.", "2001:DB8::1"})
    EXPECT_FALSE(trimmed.contains(e)) << e;

  auto as_read = EntrySet::parse(kMixed, CommentRule::kLineAsRead);
  EXPECT_EQ(as_read.size(), 4u);
  EXPECT_TRUE(as_read.contains("# indented note"));
}

TEST(ThreatListFormat, EmptyAndCommentOnlyListsHoldNothing) {
  for (const char* text : {"", "\n", "# only\n  \r\n#x", "\r\r\r"}) {
    EXPECT_EQ(EntrySet::parse(text, CommentRule::kTrimmedLine).size(), 0u);
    EXPECT_FALSE(EntrySet::parse(text, CommentRule::kTrimmedLine).contains(""));
    EXPECT_TRUE(parse_entry_list(text, CommentRule::kLineAsRead).empty());
  }
}

TEST(ThreatListFormat, ManyEntriesSharingPrefixesAndSuffixesAllFound) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "10." + std::to_string(i / 256 % 256) + "." +
                                          std::to_string(i % 256) + ".1\n";
  std::string digests;
  for (int i = 0; i < 2000; ++i) digests += std::string(60, 'a') + std::to_string(1000 + i) + "\n";
  auto set = EntrySet::parse(text + text, CommentRule::kTrimmedLine);
  auto dset = EntrySet::parse(digests, CommentRule::kLineAsRead);
  EXPECT_EQ(set.size(), 50000u);
  EXPECT_EQ(dset.size(), 2000u);
  EXPECT_TRUE(set.contains("10.195.79.1"));
  EXPECT_FALSE(set.contains("10.195.79.2"));
  EXPECT_TRUE(dset.contains(std::string(60, 'a') + "2999"));
  EXPECT_FALSE(dset.contains(std::string(60, 'a') + "3000"));

  // A head of long comment lines makes the table start small; it grows.
  std::string head;
  while (head.size() < 70000) head += "# " + std::string(500, '-') + "\n";
  auto grown = EntrySet::parse(head + text, CommentRule::kLineAsRead);
  EXPECT_EQ(grown.size(), 50000u);
  EXPECT_TRUE(grown.contains("10.195.79.1"));
  EXPECT_TRUE(grown.contains("10.0.0.1"));

  // Entries longer than the table's length field still count and match.
  const std::string huge(70000, 'x');
  auto with_huge = EntrySet::parse("a\n" + huge + "\n" + huge + "\n", CommentRule::kLineAsRead);
  EXPECT_EQ(with_huge.size(), 2u);
  EXPECT_TRUE(with_huge.contains(huge));
  EXPECT_FALSE(with_huge.contains(huge + "x"));
  EXPECT_FALSE(EntrySet().contains("a"));
}

class ListFiles : public ::testing::Test {
 protected:
  void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  // Sets the file's modification time well into the past; its change time
  // stays "now".
  void age(const fs::path& p) {
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  testing::Scratch scratch{"adbdeck-lists"};
  const fs::path dir = scratch.dir();
};

TEST_F(ListFiles, MissingUnreadableAndPresent) {
  auto missing = read_entry_set(dir / "none.txt", CommentRule::kTrimmedLine);
  EXPECT_EQ(missing.status, decltype(missing)::Status::kMissing);
  auto folder = read_entry_set(dir, CommentRule::kTrimmedLine);
  EXPECT_EQ(folder.status, decltype(folder)::Status::kFailed);
  EXPECT_NE(folder.error.find("Is a directory"), std::string::npos);
  write(dir / "l.txt", "# c\n1.2.3.4\n");
  auto read = read_entry_set(dir / "l.txt", CommentRule::kTrimmedLine);
  ASSERT_EQ(read.status, decltype(read)::Status::kRead);
  EXPECT_TRUE(read.value->contains("1.2.3.4"));
  EXPECT_EQ(read_list_file(dir / "l.txt").value, "# c\n1.2.3.4\n");
}

TEST_F(ListFiles, CacheAlwaysEqualsAFreshRead) {
  ThreatListCache cache(std::chrono::nanoseconds(0));
  const fs::path p = dir / "l.txt";
  write(p, "1.1.1.1\n");
  auto first = cache.read(p, CommentRule::kTrimmedLine);
  auto again = cache.read(p, CommentRule::kTrimmedLine);
  EXPECT_EQ(first.value, again.value);  // unchanged file: the same set, not read again
  // The other reader's rule is a separate entry.
  EXPECT_NE(cache.read(p, CommentRule::kLineAsRead).value, first.value);

  // Replaced by rename (as the refresh does): new inode.
  write(dir / "new.txt", "2.2.2.2\n");
  fs::rename(dir / "new.txt", p);
  auto renamed = cache.read(p, CommentRule::kTrimmedLine);
  EXPECT_TRUE(renamed.value->contains("2.2.2.2"));
  EXPECT_FALSE(renamed.value->contains("1.1.1.1"));

  // Rewritten in place.
  write(p, "3.3.3.33\n");
  EXPECT_TRUE(cache.read(p, CommentRule::kTrimmedLine).value->contains("3.3.3.33"));

  fs::remove(p);
  EXPECT_EQ(cache.read(p, CommentRule::kTrimmedLine).status,
            ListRead<std::shared_ptr<const EntrySet>>::Status::kMissing);
}

TEST_F(ListFiles, CacheKeepsNothingChangedWithinItsSettleTime) {
  ThreatListCache cache;  // default: two seconds
  const fs::path p = dir / "l.txt";
  write(p, "1.1.1.1\n");
  age(p);
  auto first = cache.read(p, CommentRule::kTrimmedLine);
  // Same size, same (aged) modification time, within the same clock tick:
  // only a fresh read can tell, so nothing was kept.
  write(p, "4.4.4.4\n");
  age(p);
  auto second = cache.read(p, CommentRule::kTrimmedLine);
  EXPECT_TRUE(second.value->contains("4.4.4.4"));
  EXPECT_NE(first.value, second.value);
}

TEST_F(ListFiles, ConcurrentMissesShareOneRead) {
  // No settle time: the aged file counts as settled at once.
  ThreatListCache cache(std::chrono::nanoseconds(0));
  const fs::path p = dir / "big.txt";
  // Big enough that parsing takes a while, so the callers overlap.
  std::string text;
  for (int i = 0; i < 400000; ++i) text += "10." + std::to_string(i >> 16) + "." +
                                           std::to_string((i >> 8) & 255) + "." +
                                           std::to_string(i & 255) + "\n";
  write(p, text);
  age(p);
  constexpr int kCallers = 8;
  std::vector<std::shared_ptr<const EntrySet>> got(kCallers);
  std::barrier start(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = cache.read(p, CommentRule::kTrimmedLine).value;
    });
  for (auto& t : callers) t.join();
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0]->size(), 400000u);
  for (const auto& set : got) EXPECT_EQ(set, got[0]) << "a concurrent miss parsed the list again";
}

}  // namespace
}  // namespace adbdeck
