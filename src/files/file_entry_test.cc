/*
 * Checks the text rules of the entry record, its sort order and its two JSON forms, and also the
 * path helpers from files/paths.h. Most tests walk a table of inputs and expected results and
 * print the input when a row fails. The functions are called directly, so no device is needed.
 */
#include "files/file_entry.h"

#include <gtest/gtest.h>

#include "files/paths.h"

namespace adbdeck {
namespace {

TEST(HumanizeBytes, Table) {
  // 1280 / 1024 is exactly 1.25, and printing rounds that tie to the even digit, 1.2. 1048575 /
  // 1024 is just under 1024, so it stays in KB although it prints as 1024.0.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0.0 B"},           {"1023", "1023.0 B"},   {"1024", "1.0 KB"},
      {"1280", "1.2 KB"},       {"1536", "1.5 KB"},     {"1000000", "976.6 KB"},
      {"1048575", "1024.0 KB"}, {"1048576", "1.0 MB"},  {"1073741824", "1.0 GB"},
      {"1125899906842624", "1.0 PB"},                   {"-5", "-5.0 B"},
      {"+2048", "2.0 KB"},      {"abc", "0 B"},         {"", "0 B"},
      {"1, 3", "0 B"},          {"12.5", "0 B"},
      // Past what 64 bits hold: still a size, in PB.
      {"18446744073709551616", "16384.0 PB"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(humanize_bytes(in), out) << in;
  EXPECT_EQ(humanize_bytes(4096LL), "4.0 KB");
}

TEST(ExtensionOf, Table) {
  // In "a.b/c" the dot belongs to a folder, so only "c" is looked at. "notes." keeps its lone dot,
  // because other characters stand before it.
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPG", ".jpg"}, {"archive.tar.gz", ".gz"}, {".nomedia", ""},
      {"README", ""},        {"..hidden", ""},          {"notes.", "."},
      {"sdcard -> /storage/self/primary", ""},          {"a.b/c", ""},
      {"x/.y.Z", ".z"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(extension_of(in), out) << in;
}

TEST(JoinDevicePath, SlashRulesAndBackslashesKept) {
  EXPECT_EQ(join_device_path("/sdcard", "Music"), "/sdcard/Music");
  EXPECT_EQ(join_device_path("/sdcard/", "Music"), "/sdcard/Music");
  EXPECT_EQ(join_device_path("/", "data"), "/data");
  EXPECT_EQ(join_device_path("/sdcard", "/abs/x"), "/abs/x");
  // A backslash is an ordinary name character on the device: turning it
  // into "/" would name another file.
  EXPECT_EQ(join_device_path("/sdcard", "a\\b"), "/sdcard/a\\b");
}

TEST(GetParentPath, Table) {
  // The storage roots are their own upper end and give "/sdcard", yet "/sdcard/" with a trailing
  // slash gives "/". Two leading slashes are kept, three become one.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/sdcard"},
      {"/sdcard", "/sdcard"},
      {"/storage/emulated/0", "/sdcard"},
      {"/storage/self/primary", "/sdcard"},
      {"/sdcard/", "/"},
      {"/sdcard/Download", "/sdcard"},
      {"/sdcard/Download/", "/sdcard"},
      {"/sdcard//data", "/sdcard"},
      {"/storage/emulated/0/DCIM", "/storage/emulated/0"},
      {"/mnt/sdcard", "/mnt"},
      {"/data", "/"},
      {"//host/share/x", "//host/share"},
      {"///a/b", "/a"},
      {"/a/./b/.", "/a"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(get_parent_path(in), out) << in;
}

TEST(NormalizeListingPath, DropsWholeDotDotComponentsOnly) {
  // A ".." is dropped without going up a level: "/a/../../b" gives "/a/b", not "/b". Repeated and
  // trailing slashes stay.
  const std::pair<const char*, const char*> cases[] = {
      {"/sdcard/../data", "/sdcard/data"},
      {"/sdcard/a..b", "/sdcard/a..b"},
      {"/sdcard/...", "/sdcard/..."},
      {"sdcard/Download", "/sdcard/Download"},
      {"", "/"},
      {"..", "/"},
      {"../../etc", "/etc"},
      {"/sdcard/..", "/sdcard"},
      {"/a/../../b", "/a/b"},
      {"/sdcard/", "/sdcard/"},
      {"/sdcard//Download", "/sdcard//Download"},
      {"//x", "//x"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_listing_path(in), out) << in;
}

TEST(DevicePathWord, OneWordNeverAnOption) {
  // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added, and
  // a new quote opened.
  EXPECT_EQ(device_path_word("/sdcard/it's"), "'/sdcard/it'\\''s'");
  // Without "./" a command would take the name for options.
  EXPECT_EQ(device_path_word("-rf"), "'./-rf'");
  // Unquoted, an empty path would vanish from the command line and shift the words after it.
  EXPECT_EQ(device_path_word(""), "''");
}

TEST(SortEntries, FoldersFirstThenCaseBlindStable) {
  std::vector<FileEntry> v(6);
  const char* names[] = {"b", "A", "c", "z", "a", "B"};
  for (int i = 0; i < 6; ++i) v[i].name = names[i];
  v[3].is_directory = true;
  sort_entries(v);
  std::vector<std::string> got;
  for (auto& e : v) got.push_back(e.name);
  // The only folder, "z", leads. "A" came before "a" but "b" before "B" in the input, so keeping
  // both orders shows that ties are not broken by case.
  EXPECT_EQ(got, (std::vector<std::string>{"z", "A", "a", "b", "B", "c"}));
}

TEST(FileEntryJson, ThirteenMembersInOrder) {
  FileEntry e;
  e.name = "x";
  auto j = to_json(e);
  std::vector<std::string> keys;
  // Iteration follows insertion order, so the comparison below checks the order as well as the
  // names.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "permissions", "size", "size_hr",
                                            "owner", "group", "date", "is_directory", "is_file",
                                            "is_link", "extension", "link_target"}));
}

// The text written straight into a string is the text of the document, for
// entries whose texts need escaping or replacement and for every flag.
TEST(FileEntryJson, TextIsTheDocumentsDump) {
  auto dump = [](const nlohmann::ordered_json& j) {
    // The default error handler throws on invalid UTF-8; this one puts in the replacement
    // character, which append_json has to match.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  FileEntry plain;
  plain.name = "IMG_1.jpg";
  plain.path = "/sdcard/DCIM/IMG_1.jpg";
  FileEntry odd;
  // Mixes characters that JSON must escape with a valid two-byte character and 0xff, which never
  // occurs in UTF-8.
  odd.name = "line\nbreak \"quoted\" back\\slash \x01\x7f caf\xc3\xa9 \xff";
  // Here a lead byte is followed by "(", which cannot continue it and must itself survive.
  odd.path = "/sdcard/\xc3(" + odd.name;
  odd.permissions = "lrwxrwxrwx";
  odd.is_file = false;
  odd.is_link = true;
  odd.link_target = "/storage/self/\tprimary";
  odd.date = "2024-01-15 10:23";
  // The first two bytes of a three-byte character, cut off by the end of the text.
  odd.extension = ".\xe4\xb8";
  FileEntry folder;
  folder.name = "Music";
  folder.is_directory = true;
  folder.is_file = false;
  for (const FileEntry& e : {plain, odd, folder, FileEntry{}}) {
    // Text already in the string shows that append_json adds to it and does not overwrite it.
    std::string out = "[";
    append_json(out, e);
    EXPECT_EQ(out.substr(1), dump(to_json(e))) << dump(to_json(e));
  }
}

}  // namespace
}  // namespace adbdeck
