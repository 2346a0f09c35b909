#include "files/transfer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "files/file_name.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

using testing::Scratch;

namespace fs = std::filesystem;

TEST(ContentDisposition, QuotedAsciiAndUtf8) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", R"(attachment; filename="report.pdf")"},
      {"a b.txt", R"(attachment; filename="a b.txt")"},
      {"\xc3\xa9t\xc3\xa9.jpg", R"(attachment; filename="__t__.jpg"; filename*=UTF-8''%C3%A9t%C3%A9.jpg)"},
      {"say \"hi\".txt", R"(attachment; filename="say _hi_.txt"; filename*=UTF-8''say%20%22hi%22.txt)"},
      {"x\r\nSet-Cookie: a=b", R"(attachment; filename="x__Set-Cookie: a=b"; filename*=UTF-8''x%0D%0ASet-Cookie%3A%20a%3Db)"},
      {"a\\b;c", R"(attachment; filename="a_b;c"; filename*=UTF-8''a%5Cb%3Bc)"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(content_disposition(in), out) << in;
  for (auto [in, out] : cases) {
    std::string v = content_disposition(in);
    EXPECT_EQ(v.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(UploadChecks, NamesTargetsAnswers) {
  EXPECT_EQ(check_upload_name("").refusal->body["error"], "No file selected");
  auto empty = check_upload_name("../..");
  ASSERT_TRUE(empty.refusal);
  EXPECT_EQ(empty.refusal->status, 400);
  EXPECT_EQ(empty.refusal->body["error"], kEmptyNameMessage);
  EXPECT_EQ(check_upload_name("C:\\x\\my file.txt").name, "my file.txt");
  EXPECT_EQ(upload_target("/sdcard/Download", "a b"), "/sdcard/Download/a b");
  EXPECT_EQ(upload_target("/sdcard/", "a"), "/sdcard//a");
  EXPECT_EQ(upload_target("", "a"), "/a");
  EXPECT_EQ(upload_answer({"1 file pushed\n", false}, "a").body["message"], "File uploaded: a");
  auto failed = upload_answer({"Error: remote couldn't create file\n", true}, "a");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body["error"], "Error: remote couldn't create file\n");
}

TEST(TransferLimits, ClampedWhateverTheDeviceReports) {
  using std::chrono::seconds;
  const std::pair<uint64_t, seconds> cases[] = {
      {0, seconds(60)},
      {59ull << 20, seconds(60)},
      {200ull << 20, seconds(200)},
      {UINT64_MAX, kLongestTransfer},  // a reported 10^20 reads as the maximum
      {UINT64_MAX / 2, kLongestTransfer},
  };
  for (auto [bytes, limit] : cases) EXPECT_EQ(transfer_time_limit(bytes, seconds(60)), limit) << bytes;
  RunOptions o = transfer_options(1, seconds(120));
  EXPECT_TRUE(o.long_work);
  EXPECT_EQ(o.time_limit, seconds(120));
  // Streamed at a slow browser's pace: 1 GiB at 128 KiB/s, not cut at the
  // device's pace of a MiB a second; still clamped whatever the size.
  EXPECT_EQ(transfer_options(1ull << 30, seconds(120)).time_limit, seconds(8192));
  EXPECT_EQ(transfer_options(UINT64_MAX / 3, seconds(120)).time_limit, kLongestTransfer);
}

// A folder made as an older build made one upload's staging folder:
// mkdtemp's private folder, held locked while that upload ran.
fs::path staging_folder(const fs::path& base) {
  std::string pattern = (base / "adbdeck-upload-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  std::ofstream(fs::path(pattern) / "upload") << "part";
  return pattern;
}

// What a killed run of an older build left is removed at the next start; a
// live upload (of another service sharing the folder) and anything that is
// not a real staging folder stay.
TEST(UploadStaging, StaleFoldersAreRemovedLiveOnesKept) {
  Scratch base;
  fs::path stale;
  {
    // A crash: the folder and its file stay, and nothing holds them any more.
    std::string pattern = (base.dir() / "adbdeck-upload-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    stale = pattern;
    std::ofstream(stale / "upload") << "half a file";
  }
  fs::path live = staging_folder(base.dir());
  int lock = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  fs::create_directory(base.dir() / "elsewhere");
  std::ofstream(base.dir() / "elsewhere" / "keep") << "k";
  fs::create_symlink(base.dir() / "elsewhere", base.dir() / "adbdeck-upload-link");
  base.file("adbdeck-upload-file", "not a folder");

  EXPECT_EQ(remove_stale_upload_staging(base.dir()), 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live / "upload"));
  EXPECT_TRUE(fs::exists(base.dir() / "elsewhere" / "keep"));
  EXPECT_TRUE(fs::is_symlink(base.dir() / "adbdeck-upload-link"));
  EXPECT_TRUE(fs::exists(base.dir() / "adbdeck-upload-file"));
  EXPECT_EQ(remove_stale_upload_staging(base.dir() / "never made"), 0u);
  ::close(lock);
}

// Copies an older build left in the download folder when it was killed
// between its pull and its removal timer.
TEST(DownloadCopies, StaleCopiesAreRemovedAtStart) {
  Scratch app;
  fs::path folder = app.dir() / "temp_downloads";
  fs::create_directory(folder);
  std::string pattern = (folder / "adbdeck-dl-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path b = pattern;
  // Left by a crash: removed at the next start; other entries stay, and a
  // link is removed without touching its target.
  std::ofstream(b / "copy") << "old";
  app.file("keep.txt", "x");
  fs::copy_file(app.dir() / "keep.txt", folder / "mine.txt");
  fs::create_symlink(app.dir(), folder / "adbdeck-dl-link");
  EXPECT_EQ(remove_stale_download_copies(folder), 2u);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(folder / "mine.txt"));
  EXPECT_TRUE(fs::exists(app.dir() / "keep.txt"));
  EXPECT_EQ(remove_stale_download_copies(app.dir() / "never made"), 0u);
}

}  // namespace
}  // namespace adbdeck
