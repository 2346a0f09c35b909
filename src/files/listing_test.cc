#include "files/listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "device_bridge/scripted_bridge.h"
#include "support/local_shell_bridge.h"
#include "files/storage.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

using testing::Scratch;

namespace fs = std::filesystem;

std::vector<std::string> names_of(const nlohmann::ordered_json& files) {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f["name"]);
  return names;
}

// The whole listing through mksh and toybox, on a folder of awkward names.
class ListFolderOnToybox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = LocalShellBridge::MissingTools(); !why.empty()) GTEST_SKIP() << why;
    bridge = std::make_unique<LocalShellBridge>(tools.dir());
  }
  Scratch tools, scratch;
  std::unique_ptr<LocalShellBridge> bridge;
};

TEST_F(ListFolderOnToybox, AwkwardNamesListedExactly) {
  std::vector<std::string> files{"Error: report.txt", "a  b", " lead", "trail ", "it's",
                                 "$(touch PWNED)",    "nl\nx", "cr\rx", "\xc3\xa9.JPG", "b\\c",
                                 "-rf",               "x -> y"};
  for (size_t i = 0; i < files.size(); ++i) scratch.file(files[i], std::string(i + 1, 'z'));
  fs::create_directory(scratch.dir() / "Sub dir");
  scratch.file("Sub dir/inner", "12345");
  fs::create_symlink("Sub dir", scratch.dir() / "to sub");
  fs::create_symlink("it's", scratch.dir() / "to file");
  std::string path = scratch.dir().string();
  JsonAnswer a = list_files(*bridge, path);
  ASSERT_EQ(a.status, 200) << a.json().dump();
  const nlohmann::ordered_json list = a.json()["files"];
  auto names = names_of(list);
  ASSERT_EQ(names.size(), files.size() + 3) << a.json().dump();
  EXPECT_EQ(names[0], "Sub dir");
  EXPECT_EQ(names[1], "to sub");
  for (const auto& f : list) {
    std::string name = f["name"];
    EXPECT_EQ(f["path"], path + "/" + name);
    EXPECT_TRUE(fs::exists(fs::symlink_status(f["path"].get<std::string>()))) << name;
    auto it = std::find(files.begin(), files.end(), name);
    if (it != files.end()) {
      size_t bytes = static_cast<size_t>(it - files.begin()) + 1;
      EXPECT_EQ(f["size"], std::to_string(bytes)) << name;
      EXPECT_TRUE(f["is_file"]) << name;
    }
  }
  const auto& to_sub = list[1];
  EXPECT_EQ(to_sub["permissions"].get<std::string>()[0], 'd');
  EXPECT_TRUE(to_sub["is_directory"]);
  EXPECT_FALSE(to_sub["is_link"]);
  EXPECT_EQ(to_sub["link_target"], "Sub dir");
  auto to_file = std::find_if(list.begin(), list.end(), [](auto& f) { return f["name"] == "to file"; });
  EXPECT_TRUE((*to_file)["is_link"]);
  EXPECT_EQ((*to_file)["link_target"], "it's");
  EXPECT_EQ(a.json()["directory_info"]["file_count"], std::to_string(files.size() + 1));
  EXPECT_EQ(a.json()["directory_info"]["dir_count"], "1");
  EXPECT_EQ(a.json()["parent"], scratch.dir().parent_path().string());
  EXPECT_FALSE(fs::exists(scratch.dir() / "PWNED"));
  // presence (not an adb run here), probes, one listing, entries, summary
  EXPECT_EQ(bridge->calls().size(), 4u);
}

// A name that holds a whole listing line after a line break: listed as the
// one file it is, with no entry for the file it pretends to be.
TEST_F(ListFolderOnToybox, NameCannotForgeAnotherEntry) {
  scratch.file("victim", "v");
  scratch.file("a\n-rw-r--r-- 1 root root 99 2024-01-01 00:00 victim", "forger");
  JsonAnswer a = list_files(*bridge, scratch.dir().string());
  auto names = names_of(a.json()["files"]);
  ASSERT_EQ(names.size(), 2u) << a.json().dump();
  EXPECT_EQ(names[0], "a\n-rw-r--r-- 1 root root 99 2024-01-01 00:00 victim");
  EXPECT_EQ(a.json()["files"][0]["size"], "6");
  EXPECT_EQ(names[1], "victim");
  EXPECT_EQ(a.json()["files"][1]["size"], "1");
}

// /sdcard is a link on Android: its contents are listed, counted and
// measured, not the link itself.
TEST_F(ListFolderOnToybox, FolderNamedThroughALink) {
  fs::create_directory(scratch.dir() / "real");
  scratch.file("real/inside.txt", "abc");
  fs::create_symlink(scratch.dir() / "real", scratch.dir() / "alias");
  JsonAnswer a = list_files(*bridge, (scratch.dir() / "alias").string());
  EXPECT_EQ(names_of(a.json()["files"]), std::vector<std::string>{"inside.txt"});
  EXPECT_EQ(a.json()["files"][0]["path"], (scratch.dir() / "alias/inside.txt").string());
  EXPECT_EQ(a.json()["directory_info"]["file_count"], "1");
  EXPECT_EQ(a.json()["directory_info"]["dir_count"], "0");
  // A plain file's path lists that file.
  JsonAnswer f = list_files(*bridge, (scratch.dir() / "real/inside.txt").string());
  ASSERT_EQ(f.json()["files"].size(), 1u);
  EXPECT_EQ(f.json()["files"][0]["path"], (scratch.dir() / "real/inside.txt").string());
  EXPECT_EQ(f.json()["files"][0]["size"], "3");
}

TEST_F(ListFolderOnToybox, FolderNameWithLineBreakSummarised) {
  fs::create_directory(scratch.dir() / "a\nb");
  scratch.file("a\nb/f", "x");
  JsonAnswer a = list_files(*bridge, (scratch.dir() / "a\nb").string());
  EXPECT_EQ(a.json()["directory_info"]["file_count"], "1");
  std::string total = a.json()["directory_info"]["total_size"];
  EXPECT_EQ(total.find('\n'), std::string::npos) << total;
  EXPECT_NE(total, "Unknown");
}

// The summary's figures as the three separate walks give them: find's
// regular files, find's folders less the folder itself, du's total.
// With `by_lines`, as a find without -printf counts: a name holding a line
// break counts twice.
DirectoryInfo three_walks(DeviceBridge& bridge, const std::string& path, bool by_lines = false) {
  std::string p = quote_for_device_shell(path + "/");
  auto run = [&](const std::string& command) {
    return trim(bridge.run_adb_command(device_shell_command(command)).text);
  };
  auto count = [&](const char* type) {
    return run("find " + p + " -type " + type + (by_lines ? " 2>/dev/null | wc -l" : " -printf . 2>/dev/null | wc -c"));
  };
  DirectoryInfo info;
  info.file_count = count("f");
  info.dir_count = std::to_string(std::max(0, std::stoi(count("d")) - 1));
  info.total_size = run("du -sh " + p + " 2>/dev/null | head -n 1 | cut -f1");
  if (info.total_size.empty()) info.total_size = "Unknown";
  return info;
}

// A tree with what a phone's storage holds: hidden files and folders, empty
// folders, names with blanks and line breaks, a link to a folder (not
// followed), files sharing their blocks under several names (inside the
// tree and with a name outside it), a sparse file and a file of a few MiB.
void fill_awkward_tree(const Scratch& scratch, const fs::path& root) {
  fs::create_directories(root / ".hidden dir/empty inside");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "line\nbreak/deeper");
  scratch.file((root / ".nomedia").lexically_relative(scratch.dir()).string(), "");
  scratch.file((root / ".hidden dir/.secret").lexically_relative(scratch.dir()).string(), "s");
  scratch.file((root / "line\nbreak/deeper/two words.txt").lexically_relative(scratch.dir()).string(),
               std::string(5000, 'x'));
  scratch.file((root / "big.bin").lexically_relative(scratch.dir()).string(), std::string(3 << 20, 'b'));
  scratch.file((root / "shared").lexically_relative(scratch.dir()).string(), std::string(70000, 'h'));
  fs::create_hard_link(root / "shared", root / "shared again");
  fs::create_hard_link(root / "shared", root / "line\nbreak/shared third");
  scratch.file("outside", std::string(9000, 'o'));
  fs::create_hard_link(scratch.dir() / "outside", root / "shared with outside");
  fs::create_symlink(".hidden dir", root / "link to dir");
  fs::create_symlink("nowhere", root / "dangling");
  std::ofstream(root / "sparse").close();
  fs::resize_file(root / "sparse", 1 << 30);
}

// The counts come from one find walk, the total from du: two walks where
// there were three, with the same figures.
TEST_F(ListFolderOnToybox, SummaryInTwoWalksGivesTheThreeWalksFigures) {
  fs::path root = scratch.dir() / "tree";
  fill_awkward_tree(scratch, root);
  // Every find and du that walks the tree leaves a line.
  fs::path walks = scratch.dir() / "walks";
  for (const char* tool : {"find", "du"})
    bridge->tool(tool, std::string("case \"$*\" in *") + root.filename().string() + "*) echo " + tool + " >> '" +
                           walks.string() + "';; esac\nexec /usr/bin/toybox " + tool + " \"$@\"");
  DirectoryInfo expected = three_walks(*bridge, root.string());
  fs::remove(walks);
  EXPECT_NE(expected.total_size, "Unknown");
  EXPECT_EQ(expected.dir_count, "5");

  DirectoryInfo got = get_directory_info_improved(*bridge, root.string());
  EXPECT_EQ(got.file_count, expected.file_count);
  EXPECT_EQ(got.dir_count, expected.dir_count);
  EXPECT_EQ(got.total_size, expected.total_size);
  EXPECT_EQ(testing::read_lines(walks), (std::vector<std::string>{"find", "du"}));

  // The same through the listing, and for a plain file's path.
  JsonAnswer a = list_files(*bridge, root.string());
  EXPECT_EQ(a.json()["directory_info"], to_json(expected));
  DirectoryInfo file = get_directory_info_improved(*bridge, (root / "big.bin").string());
  EXPECT_EQ(file.file_count, "0");  // "big.bin/" is no folder: nothing to walk, as before
  EXPECT_EQ(file.total_size, "Unknown");
}

// A find without -printf (older Android) gets the three commands of old.
TEST_F(ListFolderOnToybox, SummaryWithOlderFindRunsTheThreeCommands) {
  fs::path root = scratch.dir() / "tree";
  fill_awkward_tree(scratch, root);
  DirectoryInfo expected = three_walks(*bridge, root.string(), /*by_lines=*/true);
  EXPECT_EQ(expected.file_count, "11");  // the line breaks count, as they always did there
  bridge->tool("find", "for a in \"$@\"; do case $a in -printf) echo \"find: Unknown option $a\" >&2; exit 1;; esac; done\n"
                       "exec /usr/bin/toybox find \"$@\"");
  DirectoryInfo got = get_directory_info_improved(*bridge, root.string());
  EXPECT_EQ(got.file_count, expected.file_count);
  EXPECT_EQ(got.dir_count, expected.dir_count);
  EXPECT_EQ(got.total_size, expected.total_size);
}

TEST_F(ListFolderOnToybox, EmptyFolderAndBigFolder) {
  fs::create_directory(scratch.dir() / "empty");
  JsonAnswer empty = list_files(*bridge, (scratch.dir() / "empty").string());
  EXPECT_EQ(empty.json()["files"].size(), 0u);
  EXPECT_EQ(empty.json()["directory_info"]["file_count"], "0");
  EXPECT_EQ(empty.json()["directory_info"]["dir_count"], "0");

  fs::create_directory(scratch.dir() / "big");
  for (int i = 0; i < 2000; ++i) scratch.file("big/IMG_" + std::to_string(i) + ".jpg", "x");
  for (int i = 0; i < 50; ++i) fs::create_symlink("IMG_1.jpg", scratch.dir() / ("big/l" + std::to_string(i)));
  size_t before = bridge->calls().size();
  JsonAnswer big = list_files(*bridge, (scratch.dir() / "big").string());
  EXPECT_EQ(big.json()["files"].size(), 2050u);
  EXPECT_LE(bridge->calls().size() - before, 10u);
}

TEST(ListFiles, NoDevice) {
  ScriptedBridge bridge;
  bridge.set_connected(false);
  JsonAnswer a = list_files(bridge, "/sdcard");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.json(), (nlohmann::ordered_json{{"success", false}, {"error", "Device not connected"}}));
  EXPECT_EQ(bridge.calls(), std::vector<std::string>{"devices"});
}

// A script answer for the existence probes: the listed paths exist.
struct ProbingBridge : ScriptedBridge {
  std::vector<std::string> existing;
  CommandResult run_adb_command(const Words& args, const RunOptions& o) override {
    CommandResult r = ScriptedBridge::run_adb_command(args, o);
    if (!o.input || o.input->find("ls -d ") == std::string::npos) return r;
    const std::string& s = *o.input;
    std::string t = s.substr(s.find('=') + 1, s.find('\n') - s.find('=') - 1), out;
    size_t i = 0, at = 0;
    while ((at = s.find("ls -d '", at)) != std::string::npos) {
      at += 7;
      std::string path = s.substr(at, s.find('\'', at) - at);
      bool found = std::find(existing.begin(), existing.end(), path) != existing.end();
      std::string n = std::to_string(i++);
      out += t + " B " + n + "\n\n" + t + " E " + n + (found ? " 0\n" : " 2\n");
    }
    return {out, false};
  }
};

TEST(ListFiles, ChainFallsBackOnlyOnFailureOrSilence) {
  ProbingBridge bridge;
  bridge.existing = {"/sdcard/Download"};
  const std::string line = "-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 Error: report.txt\n";
  // The first listing holds "Error:" in a name: it is used as it is.
  bridge.answer("shell ls -labH '/sdcard/Download' 2>/dev/null || true", line);
  auto a = list_files(bridge, "/sdcard/Download");
  EXPECT_EQ(names_of(a.json()["files"]), std::vector<std::string>{"Error: report.txt"});

  // A failed and a silent listing each pass on to the next.
  ProbingBridge b2;
  b2.existing = {"/sdcard/Download"};
  b2.answer("shell ls -labH '/sdcard/Download' 2>/dev/null || true", CommandResult{"Error: ls: unknown option b\n", true});
  b2.answer("shell ls -la '/sdcard/Download/' 2>/dev/null || true", " \n");
  b2.answer("shell ls -l '/sdcard/Download/' 2>/dev/null || true", CommandResult{"Error: boom\n", true});
  b2.answer("shell ls '/sdcard/Download/' 2>/dev/null || true", "one\ntwo words\n");
  auto b = list_files(b2, "/sdcard/Download");
  EXPECT_EQ(names_of(b.json()["files"]), (std::vector<std::string>{"one", "two words"}));
  EXPECT_EQ(b.json()["files"][0]["permissions"], "-rw-r--r--");
  EXPECT_EQ(b.json()["directory_info"]["total_size"], "Unknown");  // summary run unscripted
  auto calls = b2.calls();
  EXPECT_LE(calls.size(), 10u);
}

// The subtree walk of `slow` waits for its stop request (or, on code that
// never sends one, ten seconds).
struct SlowWalkBridge : ProbingBridge {
  std::string slow;
  bool busy_listing = false;
  std::atomic<int> walks_stopped{0}, walks_run_out{0};
  CommandResult run_adb_command(const Words& args, const RunOptions& o) override {
    if (o.input && o.input->find("du -sh " + quote_for_device_shell(slow)) != std::string::npos) {
      std::mutex m;
      std::unique_lock lock(m);
      std::condition_variable_any cv;
      cv.wait_for(lock, o.stop, std::chrono::seconds(10), [] { return false; });
      ++(o.stop.stop_requested() ? walks_stopped : walks_run_out);
      return {"Error: Command stopped", true};
    }
    if (busy_listing && args.size() == 2 && args[1].rfind("ls -labH", 0) == 0)
      throw DeviceBusy("Too many device commands are running");
    return ProbingBridge::run_adb_command(args, o);
  }
};

TEST(ListFiles, UnusedSubtreeWalkIsEndedNotAwaited) {
  // A request that fails (the service is saturated) does not wait for the
  // summary's walk.
  SlowWalkBridge busy;
  busy.slow = "/sdcard/Download/";
  busy.existing = {"/sdcard/Download"};
  busy.busy_listing = true;
  EXPECT_THROW(list_files(busy, "/sdcard/Download"), DeviceBusy);
  EXPECT_EQ(busy.walks_stopped, 1);
  EXPECT_EQ(busy.walks_run_out, 0);

  // A missing folder's walk is dropped for the fallback listing.
  SlowWalkBridge missing;
  missing.slow = "/sdcard/gone/";
  missing.existing = {"/sdcard"};
  missing.answer("shell ls -labH '/sdcard' 2>/dev/null || true",
                 "-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 x\n");
  JsonAnswer a = list_files(missing, "/sdcard/gone");
  EXPECT_EQ(a.json()["path"], "/sdcard");
  EXPECT_EQ(missing.walks_stopped, 1);
  EXPECT_EQ(missing.walks_run_out, 0);
}

TEST(ListFiles, UnreadableFolderSaysWhy) {
  ProbingBridge bridge;
  bridge.existing = {"/data"};
  for (const char* form : {"shell ls -labH '/data' 2>/dev/null || true", "shell ls -la '/data/' 2>/dev/null || true",
                           "shell ls -l '/data/' 2>/dev/null || true", "shell ls '/data/' 2>/dev/null || true"})
    bridge.answer(form, "");
  bridge.answer("shell ls '/data/' 2>&1 >/dev/null | head -n 1", "ls: /data/: Permission denied\n");
  JsonAnswer a = list_files(bridge, "/data");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.json()["success"], false);
  EXPECT_EQ(a.json()["error"], "Permission denied");
  EXPECT_EQ(a.json()["detail"], "ls: /data/: Permission denied");
  EXPECT_EQ(a.json()["files"], nlohmann::ordered_json::array());
  EXPECT_EQ(a.json()["parent"], "/");

  // Nothing to complain about (the folder emptied meanwhile): an empty
  // listing, as before.
  bridge.answer("shell ls '/data/' 2>&1 >/dev/null | head -n 1", "");
  EXPECT_EQ(list_files(bridge, "/data").status, 200);
  EXPECT_EQ(unreadable_reason("ls: /a: b: Not a directory"), "Not a directory");
}

TEST(ListFiles, MissingFolderFallsBackToStorageRoots) {
  ProbingBridge bridge;
  bridge.existing = {"/storage/emulated/0"};
  bridge.answer("shell ls -labH '/storage/emulated/0' 2>/dev/null || true",
                "-rw-rw---- 1 u0_a1 media_rw 5 2024-01-15 10:23 x\n");
  JsonAnswer a = list_files(bridge, "sdcard/../nothing");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json()["path"], "/storage/emulated/0");
  EXPECT_EQ(a.json()["parent"], "/sdcard");
  EXPECT_EQ(a.log[1].message, "Directory does not exist: /sdcard/nothing");
  EXPECT_EQ(a.log[2].message, "Using fallback path: /storage/emulated/0");

  ProbingBridge none;
  JsonAnswer b = list_files(none, "/gone");
  EXPECT_EQ(b.status, 404);
  EXPECT_EQ(b.json()["error"], "Could not access storage directory");
  EXPECT_EQ(b.json()["path"], "/gone");
  EXPECT_TRUE(b.json()["files"].empty());

  // A missing /sdcard is listed all the same.
  ProbingBridge sd;
  JsonAnswer c = list_files(sd, "/sdcard");
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.json()["path"], "/sdcard");
}

TEST(Storage, DfTables) {
  const char* toybox =
      "Filesystem       Size  Used Avail Use% Mounted on\n"
      "/dev/block/dm-4  3.5G  3.5G   20M 100% /\n"
      "tmpfs            1.2G     0  1.2G   0% /mnt\n"
      "/dev/block/dm-9  107G   42G   64G  40% /data\n"
      "/dev/fuse        107G   42G   64G  40% /storage/emulated\n"
      "/dev/fuse        107G   42G   64G  40% /mnt/my drive\n";
  auto v = parse_storage_info(toybox);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].filesystem, "tmpfs");
  EXPECT_EQ(v[1].use_percent, "40%");
  EXPECT_EQ(v[2].mounted, "/storage/emulated");
  EXPECT_EQ(v[3].mounted, "/mnt/my");
  const char* legacy =
      "Filesystem               Size     Used     Free   Blksize\n"
      "/data                   10.8G     8.4G     2.4G   4096\n";
  auto l = parse_storage_info(legacy);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].filesystem, "internal");
  EXPECT_EQ(l[0].mounted, "/sdcard");
  EXPECT_EQ(to_json(l[0]).dump(),
            R"({"filesystem":"internal","size":"Unknown","used":"Unknown","available":"Unknown","use_percent":"0%","mounted":"/sdcard"})");

  ScriptedBridge bridge;
  bridge.answer("shell df -h", CommandResult{"Error: device offline\n", true});
  EXPECT_TRUE(get_storage_info(bridge).empty());
}

TEST(Storage, RecordedDfTables) {
  fs::path dir = fs::path(ADBDECK_SOURCE_DIR) / "../shared/fixtures/android";
  if (!fs::exists(dir / "df-galaxy-tab-a8.txt")) GTEST_SKIP() << "no recorded outputs in " << dir;
  std::ifstream in(dir / "df-galaxy-tab-a8.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto v = parse_storage_info(text);
  ASSERT_FALSE(v.empty());
  for (const auto& s : v) {
    EXPECT_EQ(s.use_percent.back(), '%') << s.mounted;
    EXPECT_EQ(s.mounted[0], '/');
  }
}

TEST(Volumes, OnlyFoldersThatOpenUnderNamesAPersonReads) {
  auto row = [](const char* fs, const char* mounted) {
    return StorageVolume{fs, "1G", "1G", "0", "50%", mounted};
  };
  struct Case {
    StorageVolume row;
    std::string label, path;  // empty: not offered
  };
  const Case cases[] = {
      {row("/dev/block/dm-43", "/data"), "Internal storage", "/sdcard"},
      {row("/dev/fuse", "/mnt/installer/0/emulated"), "Internal storage", "/sdcard"},
      {row("/dev/fuse", "/storage/emulated"), "Internal storage", "/sdcard"},
      {row("/dev/block/vold/public:179,25", "/mnt/media_rw/641D-15F4"), "SD card 641D-15F4", "/storage/641D-15F4"},
      {row("/dev/fuse", "/mnt/installer/0/641D-15F4"), "SD card 641D-15F4", "/storage/641D-15F4"},
      {row("tmpfs", "/mnt"), "", ""},
      {row("/dev/block/sda12", "/mnt/vendor/efs"), "/mnt/vendor/efs", "/mnt/vendor/efs"},
  };
  std::vector<StorageVolume> rows;
  for (const Case& c : cases) {
    auto got = volume_candidate(c.row);
    EXPECT_EQ(got ? got->label : "", c.label) << c.row.mounted;
    EXPECT_EQ(got ? got->path : "", c.path) << c.row.mounted;
    rows.push_back(c.row);
  }
  // The shell may list /sdcard and the card, not the vendor partition: one
  // run probes each folder once.
  ScriptedBridge bridge;
  std::vector<std::string> probed;
  bridge.answer_sections([&](const std::string& commands) {
    probed.push_back(commands);
    return ScriptSection{commands.find("efs") != std::string::npos ? 1 : 0, ""};
  });
  std::vector<OfferedVolume> offered = offered_volumes(bridge, rows);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].path, "/sdcard");
  EXPECT_EQ(offered[0].usage.mounted, "/data");  // the first row of the storage wins
  EXPECT_EQ(offered[1].label, "SD card 641D-15F4");
  EXPECT_EQ(probed, (std::vector<std::string>{"ls '/sdcard/' >/dev/null 2>&1", "ls '/storage/641D-15F4/' >/dev/null 2>&1",
                                               "ls '/mnt/vendor/efs/' >/dev/null 2>&1"}));
  EXPECT_EQ(bridge.calls().size(), 1u);

  // Nothing opens (the device went away): internal storage all the same.
  ScriptedBridge gone;
  offered = offered_volumes(gone, rows);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].label, "Internal storage");
}

TEST(DirectoryInfo, ReadsTheOneFindWalk) {
  // wc -lc of the one find walk: folders as lines, folders and files as
  // bytes; the walked folder is one of the folders.
  auto read = [](std::string_view out) { return read_directory_info(split_framed_output(out, "T1", 3)); };
  auto i = read("T1 B 0\n    251    9751\n\nT1 E 0 0\nT1 B 1\n\nT1 E 1 0\nT1 B 2\n38M\n\nT1 E 2 0\n");
  EXPECT_EQ(i.file_count, "9500");
  EXPECT_EQ(i.dir_count, "250");
  EXPECT_EQ(i.total_size, "38M");
  // A folder that could not be walked at all prints 0 0.
  auto gone = read("T1 B 0\n0 0\n\nT1 E 0 0\nT1 B 1\n\nT1 E 1 0\nT1 B 2\n\nT1 E 2 0\n");
  EXPECT_EQ(gone.file_count, "0");
  EXPECT_EQ(gone.dir_count, "0");
  EXPECT_EQ(gone.total_size, "Unknown");
}

TEST(DirectoryInfo, ReadsTheThreeSections) {
  auto read = [](std::string_view out) { return read_directory_info(split_framed_output(out, "T1", 3)); };
  auto i = read("T1 B 0\n 12\n\nT1 E 0 0\nT1 B 1\n3\n\nT1 E 1 0\nT1 B 2\n1.2G\n\nT1 E 2 0\n");
  EXPECT_EQ(i.file_count, "12");
  EXPECT_EQ(i.dir_count, "2");
  EXPECT_EQ(i.total_size, "1.2G");
  auto none = read("T1 B 0\n0\n\nT1 E 0 0\nT1 B 1\n0\n\nT1 E 1 0\nT1 B 2\n\nT1 E 2 0\n");
  EXPECT_EQ(none.dir_count, "0");
  EXPECT_EQ(none.total_size, "Unknown");
  auto cut = read("T1 B 0\n12\n");
  EXPECT_EQ(cut.file_count, "0");
  EXPECT_EQ(cut.total_size, "Unknown");
}

}  // namespace
}  // namespace adbdeck
