/*
 * Exercises the device file operations in two ways. Fixture tests run the built command lines
 * through a local shell on real files in a scratch folder, then check both the JSON answer and
 * what is left on disk. Plain tests use a scripted bridge that records each command and hands back
 * canned output, which pins down exact quoting, refusals and the handling of failed runs. A last
 * table checks file name cleaning without any bridge.
 */
#include "files/operations.h"

#include <gtest/gtest.h>

#include "device_bridge/scripted_bridge.h"
#include "files/file_name.h"
#include "support/local_shell_bridge.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

using testing::Scratch;

namespace fs = std::filesystem;
using json = nlohmann::json;

// The commands' tools and the files under test live in separate scratch folders, so searches below
// root do not meet the tools. The bridge is declared last and is therefore destroyed first, while
// the tools folder still exists.
class OperationsOnToybox : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp here, leaving bridge null; GoogleTest then does not run the test
    // body, so the tests can dereference it unchecked.
    if (auto why = LocalShellBridge::MissingTools(); !why.empty()) GTEST_SKIP() << why;
    bridge = std::make_unique<LocalShellBridge>(tools.dir());
    root = scratch.dir().string();
  }
  std::string at(const std::string& name) const { return root + "/" + name; }
  Scratch tools, scratch;
  std::string root;
  std::unique_ptr<LocalShellBridge> bridge;
};

// Names that would run a command, split into words or pass for an option if
// they reached the shell unquoted.
const char* const kHostile[] = {"$(touch PWNED)", "`touch PWNED`", "a; touch PWNED", "it's \"q\"",
                                "-rf", "x\ny", "Error: report.txt"};

// Each name goes through a chain: the original is copied, the copy moved, the moved file renamed,
// and then the original deleted. Every step depends on the file the previous one left.
TEST_F(OperationsOnToybox, ChangesLeaveNoTraceOfInjection) {
  for (const char* n : kHostile) {
    std::string name = n;
    scratch.file(name, "data");
    auto copy = copy_file(*bridge, {{"source", at(name)}, {"destination", at(name + ".copy")}});
    EXPECT_EQ(copy.status, 200) << name << copy.body.dump();
    EXPECT_EQ(copy.body["message"], "Copied to: " + at(name + ".copy"));
    auto move = move_file(*bridge, {{"source", at(name + ".copy")}, {"destination", at(name + ".moved")}});
    EXPECT_EQ(move.status, 200) << name;
    auto ren = rename_file(*bridge, {{"old_path", at(name + ".moved")}, {"new_name", name + ".renamed"}});
    EXPECT_EQ(ren.status, 200) << name << ren.body.dump();
    // The expected name passes through sanitize_file_name because renaming drops control
    // characters: "x\ny.renamed" ends up on disk as "xy.renamed".
    EXPECT_TRUE(fs::exists(at(sanitize_file_name(name + ".renamed")))) << name;
    auto del = delete_file(*bridge, {{"path", at(name)}});
    EXPECT_EQ(del.status, 200) << name;
    EXPECT_FALSE(fs::exists(at(name))) << name;
    auto mk = create_folder(*bridge, {{"path", root}, {"name", name + " dir"}});
    EXPECT_EQ(mk.status, 200) << name << mk.body.dump();
  }
  // A touch run by the shell would create PWNED in its working directory, so both the scratch
  // folder and the test's own directory are checked.
  EXPECT_FALSE(fs::exists(at("PWNED")));
  EXPECT_FALSE(fs::exists("PWNED"));
}

TEST_F(OperationsOnToybox, FoldersAndFailures) {
  fs::create_directories(at("tree/sub"));
  scratch.file("tree/sub/f", "1");
  fs::create_symlink("tree", at("link"));
  // tree2 must not exist yet: cp -r into an existing folder would produce tree2/tree instead.
  EXPECT_EQ(copy_file(*bridge, {{"source", at("tree")}, {"destination", at("tree2")}}).status, 200);
  EXPECT_TRUE(fs::exists(at("tree2/sub/f")));
  // A link to a folder goes like a folder; the folder it names stays.
  EXPECT_EQ(delete_file(*bridge, {{"path", at("link")}}).status, 200);
  // The -d test follows the link and picks rm -rf, but rm given the link's own path removes the
  // link and does not descend into its target.
  EXPECT_TRUE(fs::exists(at("tree/sub/f")));
  EXPECT_EQ(delete_file(*bridge, {{"path", at("tree")}}).status, 200);
  EXPECT_FALSE(fs::exists(at("tree")));
  // A missing path fails the -d test and reaches the plain rm, which reports an error; rm -rf
  // would have succeeded silently.
  auto gone = delete_file(*bridge, {{"path", at("nothing")}});
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body["success"], false);
  EXPECT_NE(gone.body["error"].get<std::string>().find("Error: "), std::string::npos);
  // tree2 is left from the copy above, and mkdir without -p fails on an existing folder.
  auto dup = create_folder(*bridge, {{"path", root}, {"name", "tree2"}});
  EXPECT_EQ(dup.status, 400);
  // A new name cannot climb out of the folder.
  scratch.file("r", "1");
  auto climb = rename_file(*bridge, {{"old_path", at("r")}, {"new_name", "../../escaped"}});
  EXPECT_EQ(climb.body["message"], "Renamed to: escaped");
  EXPECT_TRUE(fs::exists(at("escaped")));
}

TEST(Operations, RefusalsComeFirst) {
  ScriptedBridge bridge;
  const std::pair<JsonAnswer, const char*> cases[] = {
      {delete_file(bridge, json::object()), "Path is required"},
      {delete_file(bridge, json::parse(R"({"path": ""})")), "Path is required"},
      {delete_file(bridge, {{"path", false}}), "Path is required"},
      {delete_file(bridge, {{"path", 0}}), "Path is required"},
      {delete_file(bridge, {{"path", 7}}), "Path is required"},
      {copy_file(bridge, json::parse(R"({"source": "/a"})")), "Source and destination are required"},
      {move_file(bridge, {{"source", "/a"}, {"destination", nullptr}}), "Source and destination are required"},
      {create_folder(bridge, {{"path", "/a"}, {"name", json::array()}}), "Path and folder name are required"},
      {rename_file(bridge, json::parse(R"({"new_name": "b"})")), "Old path and new name are required"},
      {search_files(bridge, "", "/sdcard"), "Search query is required"},
      {file_properties(bridge, ""), "Path is required"},
  };
  // The values false, 0 and an empty array count as missing, while 7 is refused for not being
  // text; both kinds get the same message.
  for (const auto& [answer, message] : cases) {
    EXPECT_EQ(answer.status, 400) << message;
    // The whole body is compared, so a refusal holds "error" alone, unlike a failed command's
    // answer, which also carries "success".
    EXPECT_EQ(answer.body, (nlohmann::ordered_json{{"error", message}})) << &answer - &cases[0].first;
  }
  // No refused request may have reached the device.
  EXPECT_TRUE(bridge.calls().empty());
  EXPECT_EQ(delete_file(bridge, json::array({1})).status, 500);
}

TEST(Operations, CommandLinesQuoteEveryValue) {
  ScriptedBridge bridge;
  bridge.otherwise({"", false});
  rename_file(bridge, {{"old_path", "/sdcard/a'b"}, {"new_name", "c d"}});
  rename_file(bridge, {{"old_path", "bare"}, {"new_name", "new"}});
  rename_file(bridge, {{"old_path", "/top"}, {"new_name", "new"}});
  create_folder(bridge, {{"path", "/sdcard/"}, {"name", "a\\b"}});
  move_file(bridge, {{"source", "-x"}, {"destination", "/d"}});
  search_files(bridge, "my *.jpg", "/sdcard");
  search_files(bridge, "x", "");  // the path as given: no folder, not "/"
  auto calls = bridge.calls();
  ASSERT_EQ(calls.size(), 7u);
  // A single quote inside a word closes the quoting, adds an escaped quote and reopens it, so a'b
  // becomes 'a'\''b'.
  EXPECT_EQ(calls[0], "shell mv '/sdcard/a'\\''b' '/sdcard/c d'");
  EXPECT_EQ(calls[1], "shell mv 'bare' 'new'");
  EXPECT_EQ(calls[2], "shell mv '/top' '/new'");
  // The backslash in a\b counts as a path separator, so just b is kept, and joining it to
  // "/sdcard/" adds no second slash.
  EXPECT_EQ(calls[3], "shell mkdir '/sdcard/b'");
  // The ./ prefix stops mv from reading -x as an option.
  EXPECT_EQ(calls[4], "shell mv './-x' '/d'");
  // Quoting keeps the shell from expanding the inner *, yet find still treats it as a wildcard.
  // The trailing slash makes find enter the folder even when /sdcard is a link.
  EXPECT_EQ(calls[5],
            "shell find '/sdcard/' -type f -name '*my *.jpg*' -exec ls -1db {} + 2>/dev/null | head -n 100");
  EXPECT_EQ(calls[6], "shell find '' -type f -name '*x*' -exec ls -1db {} + 2>/dev/null | head -n 100");
  EXPECT_EQ(containing_folder("/a/b//c"), "/a/b");
  // The text before the last slash is "/", which consists of slashes only and is kept rather than
  // trimmed to nothing.
  EXPECT_EQ(containing_folder("//c"), "/");
  EXPECT_EQ(containing_folder("/c"), "/");
  EXPECT_EQ(containing_folder("c"), "");
}

TEST_F(OperationsOnToybox, SearchFindsAwkwardNamesOneEach) {
  for (const char* n : {"Error: report.txt", "report\nforged", "my report.pdf", "other"})
    scratch.file(n, "x");
  fs::create_directory(at("sub"));
  scratch.file("sub/report", "x");
  auto a = search_files(*bridge, "report", root);
  ASSERT_EQ(a.status, 200);
  std::vector<std::string> found = a.body["files"];
  // find prints in directory order, so the result is sorted before comparing.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{at("Error: report.txt"), at("my report.pdf"),
                                              at("report\nforged"), at("sub/report")}));
  EXPECT_EQ(a.body["count"], 4);
  // find fails here, but its message is discarded and head's success becomes the pipeline's
  // status, giving an empty list rather than an error.
  auto none = search_files(*bridge, "x", at("no such folder"));
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body["count"], 0);
}

TEST(Operations, SearchAnswersWhatFindPrintedOrFails) {
  ScriptedBridge bridge;
  // find met an unreadable folder: its status is hidden by head, the
  // matches arrive.
  bridge.otherwise({"/sdcard/a\\ b.txt\n/sdcard/Error:\\ x\n", false});
  auto a = search_files(bridge, "b", "/sdcard");
  // The second path lacks a "b" and begins its name with "Error:", yet both are returned: output
  // is neither filtered again nor searched for error text.
  EXPECT_EQ(a.body["files"], (json{"/sdcard/a b.txt", "/sdcard/Error: x"}));
  ScriptedBridge gone;
  gone.otherwise({"Error: no devices/emulators found\n", true});
  auto b = search_files(gone, "b", "/sdcard");
  EXPECT_EQ(b.status, 400);
  EXPECT_EQ(b.body["success"], false);
}

TEST_F(OperationsOnToybox, BigFilesByExactBytesLargestFirst) {
  auto sparse = [&](const std::string& name, long long bytes) {
    scratch.file(name);
    fs::resize_file(at(name), bytes);
  };
  sparse("small", 1048576);  // not larger than 1 MB
  sparse("three mb.mkv", 3 * 1048576);
  sparse("just over", 1048577);
  sparse("nl\nbig", 2 * 1048576 + 5);
  fs::create_directory(at("d"));
  sparse("d/ten", 10 * 1048576);
  // With a minimum of 1 the test is -size +1048576c, so "small" at exactly that size drops out and
  // four files pass. The limit of 3 then cuts "just over", the smallest.
  auto a = find_big_files(*bridge, root, "1", "3");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["min_size_mb"], 1);
  ASSERT_EQ(a.body["count"], 3);
  const auto& f = a.body["files"];
  EXPECT_EQ(f[0]["name"], at("d/ten"));
  EXPECT_EQ(f[0]["size"], "10.0 MB");
  EXPECT_EQ(f[0]["bytes"], 10485760);  // a JSON number
  EXPECT_EQ(f[1]["name"], at("three mb.mkv"));
  EXPECT_EQ(f[2]["name"], at("nl\nbig"));
  EXPECT_EQ(f[2]["bytes"], 2097157);
  // full_line keeps the escaped text that ls printed, a backslash and an n, while "name" holds the
  // decoded line break.
  EXPECT_NE(f[2]["full_line"].get<std::string>().find("nl\\nbig"), std::string::npos);
  auto all = find_big_files(*bridge, root, "1", "50");
  EXPECT_EQ(all.body["count"], 4);
  EXPECT_EQ(find_big_files(*bridge, root, "abc", "5").status, 500);
  EXPECT_EQ(find_big_files(*bridge, root, "1", "x").status, 500);
  EXPECT_EQ(find_big_files(*bridge, root, "1", "0").body["count"], 0);
  // Twenty nines saturate to the largest 64-bit value, which would overflow when turned into
  // bytes, so the answer is an empty list without running a command.
  EXPECT_EQ(find_big_files(*bridge, root, "99999999999999999999", "5").body["count"], 0);
}

TEST_F(OperationsOnToybox, PropertiesReadOnlyRegularFiles) {
  scratch.file("hello", "hello\n");
  scratch.file("back\\slash\nname", "hello\n");
  // The digest must come out bare although the name holds a backslash and a line break, which
  // works because md5sum reads standard input and sees no name.
  EXPECT_EQ(file_properties(*bridge, at("back\\slash\nname")).body["properties"]["md5"],
            "b1946ac92492d2347c6235b4d2611184");
  fs::create_symlink("hello", at("to hello"));
  fs::create_directory(at("dir"));
  auto f = file_properties(*bridge, at("hello"));
  EXPECT_EQ(f.body["properties"]["md5"], "b1946ac92492d2347c6235b4d2611184");
  EXPECT_NE(f.body["properties"]["stat"].get<std::string>().find("hello"), std::string::npos);
  EXPECT_EQ(file_properties(*bridge, at("to hello")).body["properties"]["md5"],
            "b1946ac92492d2347c6235b4d2611184");
  // The -f test fails for a folder, so the command prints nothing and the digest stays "N/A".
  EXPECT_EQ(file_properties(*bridge, at("dir")).body["properties"]["md5"], "N/A");
  // Would never end if read.
  EXPECT_EQ(file_properties(*bridge, "/dev/zero").body["properties"]["md5"], "N/A");
  auto missing = file_properties(*bridge, at("missing"));
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body["properties"]["md5"], "N/A");
  // Properties do not fail as a whole: stat's error text is passed on as its value. rfind with
  // position 0 tests for a prefix.
  EXPECT_EQ(missing.body["properties"]["stat"].get<std::string>().rfind("Error: ", 0), 0u);
}

// Only the part after the last slash or backslash survives, so "a/" yields nothing. Shell
// characters such as $( stay, since quoting is left to the command builder.
TEST(FileName, Sanitised) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.jpg", "photo.jpg"},       {"C:\\Users\\me\\a b.txt", "a b.txt"},
      {"../../etc/passwd", "passwd"},   {"..", ""},
      {".", ""},                        {"  ", ""},
      {"a/", ""},                       {"x\ny\r\x7f", "xy"},
      {" é ü.txt ", "é ü.txt"},         {"$(reboot)", "$(reboot)"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
  EXPECT_EQ(download_name_of("/sdcard/a b.txt"), "a b.txt");
  EXPECT_EQ(download_name_of("/sdcard/"), "download");
  EXPECT_EQ(download_name_of("bare"), "bare");
}

}  // namespace
}  // namespace adbdeck
