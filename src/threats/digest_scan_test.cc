/*
 * Checks the scan from the parsers up to the verdict, feeding literal command output and
 * hand-built readings, so neither a device nor a list file is needed. The parser tests fix which
 * lines count as files, skips or complaints; the run tests fix when a non-zero exit is a failure.
 * The verdict tests then compare status and JSON body for each state of the digest list.
 */
#include "threats/digest_scan.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

using Json = nlohmann::ordered_json;
using ListStatus = ListRead<std::shared_ptr<const EntrySet>>::Status;

// The tests rely on these being distinct, 64 digits long and in lower case. This one also needs
// letters, or its upper-case form would not differ.
const std::string kEicar = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kOther = "73cb3858a687a8494ca3323053016282f3dad39d42cf62ca4e79dda2aac7d9ac";

// A successfully read list built from text, parsed under the same comment rule that `scan_answer`
// passes to the cache.
ListRead<std::shared_ptr<const EntrySet>> digest_list(const std::string& text) {
  ListRead<std::shared_ptr<const EntrySet>> r;
  r.status = ListStatus::kRead;
  r.value = std::make_shared<const EntrySet>(EntrySet::parse(text, CommentRule::kLineAsRead));
  return r;
}

TEST(Sha256sumOutput, DigestAndPathBlanksIncluded) {
  // As toybox sha256sum prints: digest, two blanks, path as it is.
  const std::string out = kEicar + "  /storage/emulated/0/Download/eicar.com\n" +
                          kEmpty + "  /storage/emulated/0/Music/My Song (live).mp3\n" +
                          kEmpty + "   leading blank\n" +
                          "\n   \n" +
                          "one-word-line\n" +
                          kOther + "\n" +                         // no path
                          "notadigest  /storage/emulated/0/x\n" +  // a file name's second line
                          kOther + "\t/storage/emulated/0/tab\r\n" + kEicar + "  /last";
  auto files = parse_sha256sum_output(out);
  // The two eicar lines, the song, the leading-blank name and the tab line count. The tab line
  // ends in CR LF and the last has no line feed, yet both paths must come out without extra
  // characters.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].digest, kEicar);
  EXPECT_EQ(files[0].path, "/storage/emulated/0/Download/eicar.com");
  EXPECT_EQ(files[1].path, "/storage/emulated/0/Music/My Song (live).mp3");
  // Three blanks follow the digest: two separate, the third belongs to the name.
  EXPECT_EQ(files[2].path, " leading blank");
  EXPECT_EQ(files[3].path, "/storage/emulated/0/tab");
  EXPECT_EQ(files[4].path, "/last");
}

TEST(ScanErrors, UnreadableFoldersAndVanishedFilesAreSkipped) {
  auto e = read_scan_errors(
      "find: /storage/emulated/0/Android/data: Permission denied\n"
      "find: '/storage/emulated/0/Android/obb': Permission denied\n"
      "find: \u2018/storage/emulated/0/a: b\u2019: Permission denied\n"
      "sha256sum: /storage/emulated/0/cache/tmp1.part: No such file or directory\n"
      "find: /storage/emulated/0: Permission denied\n"
      "find: /data/local: Permission denied\n"
      "adb: error: device offline\n"
      "sha256sum: /storage/emulated/0/x: Input/output error\n");
  // Plain, straight-quoted and curly-quoted paths must all come out bare. The third holds ": ",
  // which works because the reason is cut at the last separator.
  ASSERT_EQ(e.skipped.size(), 4u);
  EXPECT_EQ(e.skipped[0].path, "/storage/emulated/0/Android/data");
  EXPECT_EQ(e.skipped[1].path, "/storage/emulated/0/Android/obb");
  EXPECT_EQ(e.skipped[2].path, "/storage/emulated/0/a: b");
  EXPECT_EQ(e.skipped[3].reason, "No such file or directory");
  ASSERT_EQ(e.other.size(), 4u);  // the root itself, outside the root, adb, other faults
  // The root is not below itself, so this line is a complaint although its reason is a known one.
  EXPECT_EQ(e.other[0], "find: /storage/emulated/0: Permission denied");
}

TEST(ReadScanRun, FailedOnlyWhenSomethingOtherThanSkipsWentWrong) {
  const std::string out = kEicar + "  /storage/emulated/0/Download/eicar.com\n";
  const std::string skip = "find: /storage/emulated/0/Android/data: Permission denied\n";
  // Exit 1 explained by a skip alone: the files hashed so far still count.
  auto partial = read_scan_run({1, out, skip});
  EXPECT_FALSE(partial.failure);
  EXPECT_EQ(partial.files.size(), 1u);
  EXPECT_EQ(partial.skipped.size(), 1u);

  auto clean = read_scan_run({0, out, ""});
  EXPECT_FALSE(clean.failure);
  // adb started its server for this command: notes, not complaints.
  auto fresh_server = read_scan_run({1, out,
                                     "* daemon not running; starting now at tcp:5037\n"
                                     "* daemon started successfully\n" + skip});
  // The daemon notes land in neither list, which leaves the skip to excuse exit 1. Had they
  // counted as complaints, this run would fail.
  EXPECT_FALSE(fresh_server.failure);
  EXPECT_EQ(fresh_server.skipped.size(), 1u);

  // The second run has usable output and a skip, but one foreign complaint outweighs both. The
  // third names the root itself. The fourth says nothing at all, so its failure text is empty.
  const ScanRun failures[] = {
      {1, "", "adb: no devices/emulators found\n"},
      {1, out, skip + "adb: device 'emulator-5554' not found\n"},
      {1, "", "find: '/storage/emulated/0': No such file or directory\n"},
      {255, "", ""},
      {127, "", "/bin/sh: 1: adb: not found\n"},
  };
  for (const auto& run : failures) {
    auto r = read_scan_run(run);
    // Tests that the optional is set, which holds for the empty text too, and stops before the
    // dereference below if it is not.
    ASSERT_TRUE(r.failure) << run.errors;
    EXPECT_EQ(*r.failure, run.errors);
    // Matters for the run that did print a digest: a failed scan must not pass on partial results.
    EXPECT_TRUE(r.files.empty());
  }
}

TEST(ScanVerdict, MatchesInDeviceOrderWithPathsAndSkips) {
  ScanReading reading;
  reading.files = {{kEicar, "/storage/emulated/0/Download/eicar.com"},
                   {kEmpty, "/storage/emulated/0/empty"},
                   {kEicar, "/storage/emulated/0/Download/copy of eicar.com"}};
  reading.skipped = {{"/storage/emulated/0/Android/data", "Permission denied"}};
  // The list has a comment line and blanks after the entry; neither may prevent the match.
  auto a = scan_verdict(reading, digest_list("# EICAR\n" + kEicar + "  \n"));
  EXPECT_EQ(a.status, 200);
  // `ordered_json` keeps insertion order and compares it, so this also fixes the order of the
  // keys. The digest appears twice in "hashes" because two files have it, and "files_hashed" is 3
  // because the file without a match counts as well.
  EXPECT_EQ(a.body,
            (Json{{"warning", "Malicious files detected!"},
                  {"hashes", {kEicar, kEicar}},
                  {"files",
                   {{{"digest", kEicar}, {"path", "/storage/emulated/0/Download/eicar.com"}},
                    {{"digest", kEicar}, {"path", "/storage/emulated/0/Download/copy of eicar.com"}}}},
                  {"skipped", {{{"path", "/storage/emulated/0/Android/data"}, {"reason", "Permission denied"}}}},
                  {"files_hashed", 3}}));
}

TEST(ScanVerdict, ListRulesAndAnswersOtherThanAMatch) {
  ScanReading reading;
  reading.files = {{kEicar, "/storage/emulated/0/e"}};
  // Entries that never match: commented, indented comment (an entry "#..."),
  // upper case, followed by a file name.
  std::string upper = kEicar;
  for (char& c : upper) c = char(toupper(c));
  // The empty text at the end stands for a list that was read but has no entries, which is a
  // normal 200 and not an error.
  for (const std::string& list : {"#" + kEicar + "\n", " #" + kEicar + "\n", upper + "\n",
                                  kEicar + "  eicar.com\n", std::string()}) {
    auto a = scan_verdict(reading, digest_list(list));
    EXPECT_EQ(a.status, 200) << list;
    EXPECT_EQ(a.body["message"], "No malicious files found") << list;
    EXPECT_EQ(a.body["files"], Json::array()) << list;
  }
  // With nothing hashed the arrays must still be present and empty, so a client can loop over them
  // without checking.
  EXPECT_EQ(scan_verdict(ScanReading{}, digest_list(kEicar)).body,
            (Json{{"message", "No malicious files found"},
                  {"files", Json::array()},
                  {"skipped", Json::array()},
                  {"files_hashed", 0}}));

  ListRead<std::shared_ptr<const EntrySet>> missing;
  missing.status = ListStatus::kMissing;
  EXPECT_EQ(scan_verdict(reading, missing).status, 404);
  // The body is compared whole, so a 404 carries the error and no scan results.
  EXPECT_EQ(scan_verdict(reading, missing).body, (Json{{"error", "malware_hash.txt not found"}}));
  ListRead<std::shared_ptr<const EntrySet>> broken;
  broken.status = ListStatus::kFailed;
  broken.error = "malware/malware_hash.txt: Is a directory";
  EXPECT_EQ(scan_verdict(reading, broken).status, 500);
  // A failed scan is told first, whatever the list.
  ScanReading failed;
  failed.failure = "adb: no devices/emulators found\n";
  // The same missing list gave 404 above; here the failure is checked before it.
  EXPECT_EQ(scan_verdict(failed, missing).status, 500);
  EXPECT_EQ(scan_verdict(failed, missing).body["error"], "adb: no devices/emulators found\n");
}

TEST(Sha256Hex, OnlySixtyFourLowerCaseDigits) {
  EXPECT_TRUE(is_sha256_hex(kEicar));
  EXPECT_FALSE(is_sha256_hex(kEicar.substr(1)));
  EXPECT_FALSE(is_sha256_hex(kEicar + "0"));
  std::string upper = kEicar;
  upper[0] = 'A';
  EXPECT_FALSE(is_sha256_hex(upper));
  // Has the right length, so only the digit check can reject it.
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

TEST(ScanCommands, TheTwoDeviceLines) {
  // The header uses a raw string and this an escaped one, so `\\;` here is one backslash. It keeps
  // the device's shell from ending the command at the semicolon, which `find` needs as its
  // terminator.
  EXPECT_EQ(std::string(kScanHostCommandLine),
            "adb shell \"find /storage/emulated/0 -type f -exec sha256sum {} \\;\"");
  EXPECT_EQ(std::string(kBatchedScanDeviceLine),
            "find /storage/emulated/0 -type f -exec sha256sum {} +");
}

}  // namespace
}  // namespace adbdeck
