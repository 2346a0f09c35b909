// The file manager's operations through the real adb against the simulated
// phone (mksh and toybox as on Android, shared storage with awkward names):
// the scripts go over adb's standard input, every name is one word, and no
// name runs anything.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "files/listing.h"
#include "files/operations.h"
#include "sim_phone.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace adbdeck {
namespace {

class FilesOnPhone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    phone_.start(testing::phone_profile("minimal"), /*reach_from_here=*/true);
    if (!phone_.get()) return;
    // Names the profile cannot write: a line break, and the failure marker.
    phone_->Adb({"shell", "cd /sdcard/Documents && echo one > 'two\nlines.txt' && "
                          "echo 12345 > 'Error: report.txt' && ln -s ../Download 'to download'"});
  }
  static void TearDownTestSuite() { phone_.stop(); }
  void SetUp() override { SIMPHONE_SKIP_IF_UNAVAILABLE(); }

  static inline testing::SuitePhone phone_;
  AdbBridge adb;
};

TEST_F(FilesOnPhone, ListingOfAwkwardNames) {
  JsonAnswer a = list_files(adb, "/sdcard/Documents");
  const nlohmann::ordered_json body = a.json();
  ASSERT_EQ(a.status, 200) << body.dump();
  std::map<std::string, nlohmann::ordered_json> by_name;
  for (const auto& f : body["files"]) by_name[f["name"]] = f;
  for (const char* n : {"it's a \"test\".txt", "$(touch pwned) `id`.txt", "-rf", "ünïcødé 文件.txt",
                        "semi;colon & amp.txt", "two\nlines.txt", "Error: report.txt", "to download"})
    EXPECT_TRUE(by_name.count(n)) << n << "\n" << body.dump(1);
  EXPECT_EQ(by_name["Error: report.txt"]["size"], "6");
  EXPECT_EQ(by_name["two\nlines.txt"]["path"], "/sdcard/Documents/two\nlines.txt");
  EXPECT_TRUE(by_name["to download"]["is_directory"]);
  EXPECT_EQ(by_name["to download"]["link_target"], "../Download");
  EXPECT_EQ(body["parent"], "/sdcard");
  EXPECT_NE(body["directory_info"]["total_size"], "Unknown");
  EXPECT_FALSE(fs::exists(phone_->root() + "/storage/emulated/0/Documents/pwned"));
}

// /sdcard is a link to shared storage, as on Android: its contents list.
TEST_F(FilesOnPhone, SdcardThroughItsLink) {
  JsonAnswer a = list_files(adb, "/sdcard");
  const nlohmann::ordered_json body = a.json();
  ASSERT_EQ(a.status, 200);
  std::vector<std::string> names;
  for (const auto& f : body["files"]) names.push_back(f["name"]);
  for (const char* n : {"DCIM", "Documents", "Download", "Music"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n << body.dump();
  EXPECT_NE(body["directory_info"]["file_count"], "0");
  auto big = find_big_files(adb, "/sdcard", "0", "2");
  ASSERT_EQ(big.status, 200) << big.body.dump();
  ASSERT_EQ(big.body["count"], 2);
  EXPECT_EQ(big.body["files"][0]["name"], "/sdcard/Download/report 2024.pdf");
  EXPECT_EQ(big.body["files"][0]["bytes"], 122880);
}

// The folder summary (one find walk for both counts, du for the total)
// gives the figures of the three separate walks (find's files, find's
// folders, du) on the phone's own toybox: hidden entries, empty folders,
// blanks and line breaks in names, names sharing their blocks, links.
TEST_F(FilesOnPhone, SummaryOfAwkwardTreeAsThreeWalksGaveIt) {
  const std::string tree = "/sdcard/Documents/summary tree";
  auto made = phone_->Adb(
      {"shell", "mkdir -p '" + tree + "/.hidden/empty' '" + tree + "/empty' '" + tree + "/line\nbreak/deeper' && cd '" +
                    tree + "' && echo s > .hidden/.secret && : > .nomedia && head -c 70000 /dev/zero > shared && "
                    "ln shared 'shared again' && ln shared 'line\nbreak/third' && head -c 5000 /dev/zero > "
                    "'line\nbreak/deeper/two words' && ln -s .hidden 'link to dir'"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string p = quote_for_device_shell(tree + "/");
  auto run = [&](const std::string& command) { return trim(adb.run_adb_command(device_shell_command(command)).text); };
  std::string files = run("find " + p + " -type f -printf . 2>/dev/null | wc -c");
  std::string dirs = run("find " + p + " -type d -printf . 2>/dev/null | wc -c");
  std::string total = run("du -sh " + p + " 2>/dev/null | head -n 1 | cut -f1");
  ASSERT_EQ(files, "6");
  ASSERT_EQ(dirs, "6");

  JsonAnswer a = list_files(adb, tree);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.json()["directory_info"],
            (nlohmann::ordered_json{{"file_count", "6"}, {"dir_count", "5"}, {"total_size", total}}));
}

TEST_F(FilesOnPhone, SearchPropertiesAndChanges) {
  auto s = search_files(adb, "report", "/sdcard");
  ASSERT_EQ(s.status, 200) << s.body.dump();
  std::vector<std::string> found = s.body["files"];
  EXPECT_NE(std::find(found.begin(), found.end(), "/sdcard/Documents/Error: report.txt"), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), "/sdcard/Download/report 2024.pdf"), found.end());

  auto p = file_properties(adb, "/sdcard/Documents/Error: report.txt");
  EXPECT_EQ(p.body["properties"]["md5"], "d577273ff885c3f84dadb8578bb41399");
  EXPECT_EQ(file_properties(adb, "/sdcard/Documents").body["properties"]["md5"], "N/A");

  auto c = copy_file(adb, {{"source", "/sdcard/Documents/-rf"}, {"destination", "/sdcard/Documents/-rf copy"}});
  EXPECT_EQ(c.status, 200) << c.body.dump();
  auto d = delete_file(adb, {{"path", "/sdcard/Documents/-rf copy"}});
  EXPECT_EQ(d.status, 200) << d.body.dump();
  auto m = create_folder(adb, {{"path", "/sdcard/Documents"}, {"name", "$(reboot) new"}});
  EXPECT_EQ(m.status, 200) << m.body.dump();
  EXPECT_TRUE(fs::is_directory(phone_->root() + "/storage/emulated/0/Documents/$(reboot) new"));
  auto refused = move_file(adb, {{"source", "/sdcard/nothing"}, {"destination", "/sdcard/x"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["success"], false);
}

}  // namespace
}  // namespace adbdeck
