/*
 * Checks that asking about many paths in one device script gives the same answers as asking about
 * each path alone. The fixture fills a scratch folder with hard file names and runs real shell
 * commands on it through a local bridge. Tests that need no real files use a scripted bridge,
 * either to count the runs or to return framed answers made up for the case. Together they also
 * cover which listing fields an answer may change and which stay when a run fails.
 */
#include "files/entry_probe.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "device_bridge/scripted_bridge.h"
#include "support/local_shell_bridge.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

using testing::Scratch;

namespace fs = std::filesystem;

// Names a folder may hold that would break a careless script or framing.
std::vector<std::string> awkward_names() {
  // Keep "plain.txt" first: the files get their sizes by position, and several tests expect this
  // one to hold 7 bytes. The other names aim at quoting, command substitution, option parsing,
  // globbing and the line framing.
  return {"plain.txt",
          "two  blanks",
          "it's",
          "say \"hi\"",
          "$(touch PWNED1)",
          "`touch PWNED2`",
          "; touch PWNED3",
          "-rf",
          "--help",
          "line\nbreak",
          "car\rriage",
          "tab\there",
          "\xc3\xa9t\xc3\xa9 \xc3\xbc",
          "back\\slash",
          "Error: report.txt",
          "*",
          // Forgery attempts: frame lines for other entries, and the end.
          "x\nFdeadbeef:0:D\nFdeadbeef:1:S:999999\nFdeadbeef:END",
          "y\n0 D\n1 S 5\nEND"};
}

class EntryProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test meets the null bridge.
    if (auto why = LocalShellBridge::MissingTools(); !why.empty()) GTEST_SKIP() << why;
    bridge = std::make_unique<LocalShellBridge>(tools.dir());
    int n = 1;
    // The sizes are 7, 14, 21 and so on up to 126 for the 18 names, all different, so an answer
    // given to the wrong file shows up.
    for (const auto& name : awkward_names()) scratch.file(name, std::string(n++ * 7, 'x'));
    fs::create_directory(scratch.dir() / "folder");
    fs::create_directory(scratch.dir() / "folder with \n newline");
    // The link targets are relative and resolve from the link's own folder. The -d test follows a
    // link, while stat without -L reports the link itself.
    fs::create_symlink("folder", scratch.dir() / "link to folder");
    fs::create_symlink("plain.txt", scratch.dir() / "link to file");
    fs::create_symlink("nowhere", scratch.dir() / "dangling");
  }

  // What the single commands of the older design print for one path.
  std::pair<bool, std::string> single(const std::string& path) {
    // Neither command prints the path, so a name that contains "DIR" cannot change the type read
    // below.
    std::string w = quote_for_device_shell(path);
    auto t = bridge->run_adb_command(device_shell_command("[ -d " + w + " ] && echo DIR || echo FILE"));
    auto s = bridge->run_adb_command(device_shell_command("stat -c %s " + w + " 2>/dev/null || echo 0"));
    return {t.text.find("DIR") != std::string::npos, trim(s.text)};
  }

  Scratch tools, scratch;
  std::unique_ptr<LocalShellBridge> bridge;
};

TEST_F(EntryProbe, SameAnswersAsSingleCommandsForAwkwardNames) {
  std::vector<EntryQuestion> questions;
  for (const auto& entry : fs::directory_iterator(scratch.dir()))
    questions.push_back({entry.path().string(), true, true});
  questions.push_back({(scratch.dir() / "missing file").string(), true, true});
  // 18 named files, two folders, three links and the missing path make 24.
  ASSERT_GE(questions.size(), 24u);
  std::vector<EntryAnswer> answers = ask_entries(*bridge, questions);
  ASSERT_EQ(answers.size(), questions.size());
  // Must be checked before the loop, because single() adds its own runs to the same bridge.
  EXPECT_EQ(bridge->calls().size(), 1u);
  for (size_t i = 0; i < questions.size(); ++i) {
    auto [is_dir, size] = single(questions[i].path);
    EXPECT_TRUE(answers[i].answered) << questions[i].path;
    EXPECT_EQ(answers[i].is_directory, is_dir) << questions[i].path;
    // For a folder the script prints only "D", so size_text is empty, whereas the single stat
    // still prints a size.
    if (!is_dir) {
      EXPECT_EQ(answers[i].size_text, size) << questions[i].path;
    }
  }
  // These files would exist if the shell had run a name as a command. The root is searched as well
  // as the scratch folder, since a relative touch writes to the shell's working directory.
  for (const char* p : {"PWNED1", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(fs::exists(scratch.dir() / p));
    EXPECT_FALSE(fs::exists(fs::path("/") / p));
  }
}

TEST_F(EntryProbe, NameHoldingTheTokenCannotForgeAnswers) {
  // Even a name written with this run's token (impossible in practice: the
  // token is drawn after the listing) cannot add or change an answer,
  // because no section prints a name.
  const std::string token = "adbdeck-feed";
  // The name imitates the end of section 0 and a whole section 1 with size 999999; the file really
  // holds 5 bytes.
  std::string forged = "x\nadbdeck-feed E 0 0\nadbdeck-feed B 1\n999999\n\nadbdeck-feed E 1 0\n";
  std::vector<EntryQuestion> q{{(scratch.dir() / "plain.txt").string(), true, true},
                               {(scratch.dir() / forged).string(), true, true}};
  scratch.file(forged, std::string(5, 'x'));
  // Passes the token explicitly, so that the forged name can contain the very one this run uses.
  ScriptRun run = run_device_script(*bridge, {entry_section(q[0]), entry_section(q[1])}, {}, token);
  ASSERT_TRUE(run.complete()) << run.run.text;
  auto a0 = read_entry_answer(*run.sections[0]), a1 = read_entry_answer(*run.sections[1]);
  EXPECT_FALSE(a0.is_directory);
  EXPECT_EQ(a0.size_text, "7");
  EXPECT_EQ(a1.size_text, "5");
}

TEST_F(EntryProbe, FileDetailsOfOneEntry) {
  FileEntry e;
  e.path = (scratch.dir() / "plain.txt").string();
  e.size = "4096";
  get_file_details(*bridge, e);
  EXPECT_EQ(e.size, "7");
  EXPECT_EQ(e.size_hr, "7.0 B");
  e.path = (scratch.dir() / "gone").string();
  // stat fails for the missing path and the script echoes 0, so the earlier size of 7 is replaced.
  get_file_details(*bridge, e);
  EXPECT_EQ(e.size, "0");
  EXPECT_EQ(e.size_hr, "0.0 B");
  ScriptedBridge offline;  // every run fails: the entry keeps its size
  get_file_details(offline, e);
  EXPECT_EQ(e.size, "0");
  FileEntry folder;
  folder.is_directory = true;
  ScriptedBridge untouched;
  get_file_details(untouched, folder);
  EXPECT_TRUE(untouched.calls().empty());
}

TEST_F(EntryProbe, ProbesByExitStatus) {
  // The last path is relative and starts with a dash. It is looked up as a file name in the
  // shell's working directory, not read as options and not found in the scratch folder.
  std::vector<std::string> paths{scratch.dir().string(), (scratch.dir() / "NOT_FOUND").string(),
                                 (scratch.dir() / "plain.txt").string(), "-rf"};
  scratch.file("NOT_FOUND");
  auto exists = probe_paths_exist(*bridge, paths);
  EXPECT_EQ(exists, (std::vector<bool>{true, true, true, false}));
}

TEST(ReadEntryAnswers, LettersAndSizes) {
  struct Case {
    std::string text;
    bool is_directory;
    std::string size;
  };
  // Only the ends are trimmed, so the two-line text keeps its inner newline and is later refused
  // as a size.
  for (const Case& c : {Case{"D\n", true, ""}, Case{"F\n", false, ""}, Case{" 12\n", false, "12"},
                        Case{"stat: x\n0\n", false, "stat: x\n0"}}) {
    EntryAnswer a = read_entry_answer({0, c.text});
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.is_directory, c.is_directory) << c.text;
    EXPECT_EQ(a.size_text, c.size) << c.text;
  }
}

// A bare listing's names get their folder test and, for the others, their
// exact size; a long listing's printed byte counts are not asked again.
TEST_F(EntryProbe, BareAndLongListingsResolved) {
  std::string dir = scratch.dir().string();
  ParsedListing bare = parse_simple_listing("plain.txt\nfolder\nlink to folder\nmissing\n", dir);
  resolve_entries(*bridge, bare, true);
  EXPECT_EQ(bare.entries[0].size, "7");
  EXPECT_EQ(bare.entries[1].permissions, "drwxr-xr-x");
  EXPECT_TRUE(bare.entries[2].is_directory);
  EXPECT_EQ(bare.entries[3].size, "0");
  EXPECT_EQ(bare.entries[3].size_hr, "0.0 B");
  // The listed 999 differs from the real 7 bytes on purpose: if stat were asked, the size would
  // change. The line "short" carries no byte count and does need stat.
  ParsedListing long_form = parse_file_listing_improved(
      "-rw-r--r-- 1 root root 999 2024-01-15 10:23 plain.txt\nshort\n", dir);
  resolve_entries(*bridge, long_form, true);
  EXPECT_EQ(long_form.entries[0].size, "999");  // as listed, not asked
  EXPECT_EQ(long_form.entries[1].size, "0");    // asked: stat of a missing path
  EXPECT_EQ(long_form.entries[1].size_hr, "0.0 B");
}

TEST(ResolveEntries, OneRunWhateverTheFolderSize) {
  ScriptedBridge bridge;
  // size_listed stays empty here; an entry beyond its end counts as having no listed size.
  ParsedListing listing;
  for (int i = 0; i < 2000; ++i) {
    FileEntry e;
    e.name = "f" + std::to_string(i);
    e.permissions = "lrwxrwxrwx";
    e.size = "1, 3";
    finish_entry(e, "/sdcard");
    listing.entries.push_back(e);
    listing.needs_type_test.push_back(true);
  }
  resolve_entries(bridge, listing, true);
  EXPECT_EQ(bridge.calls(), std::vector<std::string>{"shell sh"});
  // The run failed (unscripted): every entry stays as listed.
  EXPECT_EQ(listing.entries[5].size, "1, 3");
  EXPECT_TRUE(listing.entries[5].is_link);
}

TEST(ResolveEntries, AppliesAnswersAsSingleCommandsWould) {
  ParsedListing listing;
  auto add = [&](const char* name, const char* perms, const char* size, bool test) {
    FileEntry e;
    e.name = name;
    e.permissions = perms;
    e.size = size;
    e.is_directory = perms[0] == 'd';
    finish_entry(e, "/d");
    listing.entries.push_back(e);
    listing.needs_type_test.push_back(test);
  };
  add("linkdir", "lrwxrwxrwx", "7", true);
  add("dev", "crw-rw-rw-", "1, 3", true);
  add("odd", "-", "x", true);
  add("sized", "-rw-r--r--", "0042", true);
  // Only "sized" has a printed byte count, so it gets the type test alone and the other three are
  // asked for both.
  listing.size_listed = {false, false, false, true};
  std::vector<EntryQuestion> q;
  for (size_t i = 0; i < listing.entries.size(); ++i) q.push_back({listing.entries[i].path, true, true});
  // Answers as the device would give them; the third section is cut off.
  struct Answering : ScriptedBridge {
    // The base call records the run. The token is then cut from the script's first line, between
    // the first '=' and the newline, because the reply's frames must carry the token drawn for
    // this run.
    CommandResult run_adb_command(const Words& args, const RunOptions& o) override {
      ScriptedBridge::run_adb_command(args, o);
      std::string s = *o.input;
      std::string t = s.substr(s.find('=') + 1, s.find('\n') - s.find('=') - 1);
      return {t + " B 0\nD\n\n" + t + " E 0 0\n" + t + " B 1\n+0\n\n" + t + " E 1 0\n" + t +
                  " B 2\nError: gone\n\n" + t + " E 2 0\n" + t + " B 3\nF\n\n" + t + " E 3 0\n",
              false};
    }
  } bridge;
  // "D" turns the link into a folder and its leading 'l' into 'd'. "+0" is a whole number and is
  // stored without its sign as "0". "Error: gone" is not a number, so "x" stays. "F" brings no
  // size, so "0042" keeps its zeros.
  resolve_entries(bridge, listing, true);
  EXPECT_EQ(listing.entries[0].permissions, "drwxrwxrwx");
  EXPECT_TRUE(listing.entries[0].is_directory);
  EXPECT_FALSE(listing.entries[0].is_link);
  EXPECT_FALSE(listing.entries[0].is_file);
  EXPECT_EQ(listing.entries[1].size, "0");
  EXPECT_EQ(listing.entries[1].size_hr, "0.0 B");
  EXPECT_EQ(listing.entries[2].size, "x");  // not a number: unchanged
  EXPECT_EQ(listing.entries[3].size, "0042");
  // The listed whole-number size was not asked again.
  EXPECT_EQ(entry_section({"/d/linkdir", true, false}), "if [ -d '/d/linkdir' ]; then echo D; else echo F; fi");
  // A path with a leading dash gets "./" in front, or stat would take it for an option.
  EXPECT_EQ(entry_section({"-d", false, true}), "stat -c %s './-d' 2>/dev/null || echo 0");
}

}  // namespace
}  // namespace adbdeck
