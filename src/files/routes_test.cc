// The file manager's routes through the real HTTP layer on a scripted
// device: which answer each case gets, refusals before any device command,
// the page and its failures, and that transfers leave no file behind.
#include "files/routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "device_bridge/adb_bridge.h"
#include "files/file_name.h"
#include "files/transfer.h"
#include "service/test_server.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace adbdeck {
namespace {

using testing::Scratch;

// The tests serve the templates of the source tree itself, so a change to their text or markup can
// fail the page tests below.
const fs::path kAppDir = ADBDECK_SOURCE_DIR;

// GoogleTest builds a new fixture for each test, so the server, its scripted device and the list
// of recorded calls start fresh every time. A test scripts server.bridge first, then sends
// requests through server.client(), and at the end may look at what the bridge recorded.
class FilesRoutes : public ::testing::Test {
 protected:
  // Where an older build kept each download's copy, in the app folder the
  // server serves: transfers stream, so it never appears.
  fs::path downloads = kAppDir / "temp_downloads";
  TestServer server{files_routes(), kAppDir};

  // Returns the parsed body after checking status and content type. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value; without an answer the helper
  // therefore records the failure and returns a null JSON before r is dereferenced.
  json get_json(const std::string& path, int expected_status) {
    auto r = server.client().Get(path);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, expected_status) << path << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << path;
    return json::parse(r->body);
  }
  // The type parameter lets a test label a body as something other than JSON, as the
  // unreadable-body test does with a form.
  json post_json(const std::string& path, const std::string& body, int expected_status,
                 const std::string& type = "application/json") {
    auto r = server.client().Post(path, body, type);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, expected_status) << path << " " << body << ": " << r->body;
    return json::parse(r->body);
  }
  // A missing folder counts as empty. The existence test has to come first, since is_empty throws
  // for a path that does not exist.
  bool downloads_empty() const {
    return !fs::exists(downloads) || fs::is_empty(downloads);
  }
};

// Missing, empty, null and numeric values must all count as "not given" and get a 400 with nothing
// but the error member. The comparison is with the whole object, so an added "success" member
// would fail it too.
TEST_F(FilesRoutes, RefusalsComeBeforeAnyDeviceCommand) {
  struct Case {
    std::string method, path, body;
    std::string error;
  };
  const std::vector<Case> cases{
      {"POST", "/files/delete", "{}", "Path is required"},
      {"POST", "/files/delete", R"({"path": ""})", "Path is required"},
      {"POST", "/files/copy", R"({"source": "/sdcard/a"})", "Source and destination are required"},
      {"POST", "/files/move", R"({"destination": "/sdcard/a"})", "Source and destination are required"},
      {"POST", "/files/create_folder", R"({"path": "/sdcard", "name": null})", "Path and folder name are required"},
      {"POST", "/files/rename", R"({"old_path": "/sdcard/a", "new_name": 0})", "Old path and new name are required"},
      {"GET", "/files/search?path=/sdcard", "", "Search query is required"},
      {"GET", "/files/search?q=", "", "Search query is required"},
      {"GET", "/files/properties", "", "Path is required"},
      {"GET", "/files/properties?path=", "", "Path is required"},
      {"GET", "/files/download", "", "Path is required"},
      {"GET", "/files/download?path=", "", "Path is required"},
  };
  for (const auto& c : cases) {
    json body = c.method == "GET" ? get_json(c.path, 400) : post_json(c.path, c.body, 400);
    EXPECT_EQ(body, json({{"error", c.error}})) << c.path << " " << c.body;
  }
  // Checked once after the loop, this covers every case above: a single command from any of them
  // would be left in the record.
  EXPECT_TRUE(server.bridge.calls().empty());
}

// Differs from the "{}" case above: that body is readable and gets the operation's own 400, while
// these make json_body throw before the operation runs, which the route answers with 500.
TEST_F(FilesRoutes, UnreadableBodiesAndNumbersAreFailures) {
  for (const auto& [body, type] : std::vector<std::pair<std::string, std::string>>{
           {"path=/sdcard/a", "application/x-www-form-urlencoded"},
           {"[1]", "application/json"},
           {"null", "application/json"},
           {"{", "application/json"}}) {
    json answer = post_json("/files/delete", body, 500, type);
    EXPECT_TRUE(answer.contains("error")) << body;
    EXPECT_FALSE(answer.contains("success")) << body;
  }
  // The handler passes min_size and limit on as text, so the rejection of "abc" and "1.5" comes
  // from find_big_files, still before it sends a command.
  EXPECT_TRUE(get_json("/files/big_files?min_size=abc", 500).contains("error"));
  EXPECT_TRUE(get_json("/files/big_files?limit=1.5", 500).contains("error"));
  EXPECT_TRUE(server.bridge.calls().empty());
  // A GET of a changing route is the layer's 405, not an error object.
  auto r = server.client().Get("/files/delete");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

// The second member of the scripted result is the failed flag. It decides between 200 and 400
// here; the text of the result only fills the error message.
TEST_F(FilesRoutes, ChangesAnswerFromTheCommandsFailureFlag) {
  server.bridge.otherwise({"", false});
  // The J delimiter is needed because the path ends in )" and would close a plain R"( literal
  // early.
  json done = post_json("/files/delete", R"J({"path": "/sdcard/it's $(x)"})J", 200);
  EXPECT_EQ(done, json({{"success", true}, {"message", "Deleted: /sdcard/it's $(x)"}}));
  // The value is one quoted word of the device shell.
  auto calls = server.bridge.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Inside single quotes $(x) stays literal text. The apostrophe closes the quotes, is escaped,
  // and opens them again, so it's becomes 'it'\''s'.
  EXPECT_NE(calls[0].find(R"('/sdcard/it'\''s $(x)')"), std::string::npos) << calls[0];

  // The device's text reaches the caller unaltered, with its "Error: " prefix and final newline;
  // only the download route strips that prefix.
  server.bridge.otherwise({"Error: mv: /sdcard/a: No such file or directory\n", true});
  json failed = post_json("/files/move", R"({"source": "/sdcard/a", "destination": "/sdcard/b"})", 400);
  EXPECT_EQ(failed, json({{"success", false}, {"error", "Error: mv: /sdcard/a: No such file or directory\n"}}));
}

TEST_F(FilesRoutes, ListingWithoutDeviceAndDiagnostics) {
  server.bridge.set_connected(false);
  EXPECT_EQ(get_json("/files/list?path=/sdcard", 400),
            json({{"error", "Device not connected"}, {"success", false}}));
  // Unlike the listing, both diagnostics report a missing device as a normal 200 answer with the
  // error in the body.
  EXPECT_EQ(get_json("/files/debug", 200), json({{"error", "No device connected"}}));
  json debug = get_json("/debug_files", 200);
  EXPECT_EQ(debug["error"], "No device connected");
  EXPECT_TRUE(debug.contains("device_status"));
}

// The second df row carries markup in its filesystem and mount point, so the page has to escape
// text that came from the device. The raw tags must be absent and the escaped form present, which
// rules out a page that simply left the row out.
TEST_F(FilesRoutes, PageShowsVolumesAsText) {
  server.bridge.answer_sections([](const std::string&) { return ScriptSection{0, ""}; });  // all open
  server.bridge.answer("shell df -h",
                       "Filesystem      Size  Used Avail Use% Mounted on\n"
                       "/dev/fuse        52G   12G   40G  23% /storage/emulated\n"
                       "<b>x</b>        1G  1G  0  100% /mnt/<i>y</i>\n");
  auto r = server.client().Get("/files");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("/storage/emulated"), std::string::npos);
  EXPECT_NE(r->body.find("23%"), std::string::npos);
  EXPECT_EQ(r->body.find("<b>x</b>"), std::string::npos);
  EXPECT_EQ(r->body.find("<i>y</i>"), std::string::npos);
  EXPECT_NE(r->body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  // The volume is offered under /sdcard, the path the page opens, while the mount point that df
  // reported stays visible as the title.
  EXPECT_NE(r->body.find("data-path=\"/sdcard\" title=\"/storage/emulated\">Internal storage<"), std::string::npos);

  // The JSON route builds its list from the same offered_volumes call as the page, so label and
  // path must agree with the markup checked above.
  EXPECT_EQ(get_json("/files/volumes", 200)["volumes"][0],
            json({{"label", "Internal storage"}, {"path", "/sdcard"}, {"filesystem", "/dev/fuse"},
                  {"size", "52G"}, {"used", "12G"}, {"available", "40G"}, {"use_percent", "23%"},
                  {"mounted", "/storage/emulated"}}));
}

TEST_F(FilesRoutes, PageWithoutVolumesOrDevice) {
  // A failing df must not take the page down: the handler gets an empty volume list, logs a
  // warning and shows one default volume whose sizes read "Unknown".
  server.bridge.answer("shell df -h", CommandResult{"Error: device offline", true});
  auto r = server.client().Get("/files");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Unknown"), std::string::npos);  // the page's default volume
  EXPECT_NE(server.log_text("No storage info returned, using default").find("No storage info returned, using default"),
            std::string::npos);

  // The handler tests the connection before it reads the storage, so the df script set above plays
  // no part in this answer.
  server.bridge.set_connected(false);
  r = server.client().Get("/files");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("No Android device connected. Please connect a device and ensure USB debugging is enabled."),
            std::string::npos);
}

// The scratch folder gets error.html and the partials but no file_manager.html. Rendering the page
// therefore throws, and the handler's outer catch answers with the error page and 500.
TEST(FilesPage, MissingTemplateIsTheErrorPage) {
  Scratch app;
  fs::create_directories(app.dir() / "templates" / "partials");
  fs::copy(kAppDir / "templates" / "error.html", app.dir() / "templates" / "error.html");
  fs::copy(kAppDir / "templates" / "partials", app.dir() / "templates" / "partials",
           fs::copy_options::recursive);
  // The server is declared after the scratch folder it serves from, so it is destroyed first and
  // the folder outlives it.
  TestServer server{files_routes(), app.dir()};
  server.bridge.answer("shell df -h", "");
  auto r = server.client().Get("/files");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("Error loading file manager: "), std::string::npos) << r->body;
}

// ---- transfers ----

httplib::Result upload(TestServer& server, const httplib::MultipartFormDataItems& items) {
  // The parts go out in the order of the items, which the tests of field order rely on.
  return server.client().Post("/files/upload", items);
}

// The name is checked on the first piece of the file part, so a refusal needs no destination. An
// empty filename means nothing was selected; "../" and pure control characters do give a filename,
// but nothing usable is left of it, hence the different message.
TEST_F(FilesRoutes, UploadRefusals) {
  struct Case {
    httplib::MultipartFormDataItems items;
    std::string error;
  };
  const std::vector<Case> cases{
      {{{"destination", "/sdcard", "", ""}}, "No file provided"},
      {{{"file", "abc", "", "application/octet-stream"}}, "No file selected"},
      {{{"file", "abc", "../", "application/octet-stream"}}, kEmptyNameMessage},
      {{{"file", "abc", "\x01\x02", "application/octet-stream"}}, kEmptyNameMessage},
  };
  for (const auto& c : cases) {
    auto r = upload(server, c.items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_EQ(json::parse(r->body), json({{"error", c.error}})) << r->body;
  }
  // Not even the test for a folder in the way may have run.
  EXPECT_TRUE(server.bridge.calls().empty());
}

TEST_F(FilesRoutes, UploadStreamsTheFileToItsTarget) {
  server.bridge.otherwise({"", false});
  // No destination field at all means /sdcard/Download, and a full Windows path is cut down to its
  // last part. An absent field and an empty one differ: the next upload, with an empty one, lands
  // in "/".
  auto r = upload(server, {{"file", "hello", "C:\\Users\\me\\it's.txt", "text/plain"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body), json({{"success", true}, {"message", "File uploaded: it's.txt"}}));
  // Destination after the file, present but empty: "/" and the name.
  r = upload(server, {{"file", "hello", "a b.txt", "text/plain"}, {"destination", "", "", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;

  server.bridge.otherwise({"Error: remote couldn't create file: Read-only file system", true});
  r = upload(server, {{"destination", "/system", "", ""}, {"file", "hello", "a.txt", "text/plain"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body),
            json({{"success", false}, {"error", "Error: remote couldn't create file: Read-only file system"}}));

  // The mode shows up in decimal in the recorded calls: 0100644 is 32768 for a regular file plus
  // 420 for rw-r--r--, together 33188.
  std::vector<std::string> calls;
  for (const auto& call : server.bridge.calls())
    if (call.rfind("shell if [ -d ", 0) != 0) calls.push_back(call);  // the folder tests
  // One SEND each, straight to the target, as a rw-r--r-- regular file.
  EXPECT_EQ(calls, (std::vector<std::string>{"sync-send 33188 /sdcard/Download/it's.txt", "sync-send 33188 /a b.txt",
                                             "sync-send 33188 /system/a.txt"}));
  // The scripted device keeps the bytes it was given even for the upload it then reports as
  // failed.
  for (const char* target : {"/sdcard/Download/it's.txt", "/a b.txt", "/system/a.txt"})
    EXPECT_EQ(server.bridge.pushed(target), "hello") << target;
}

// With the destination first, the route streams the file piece by piece; with the file first, it
// holds all of it until the destination arrives. Both ways must deliver the same bytes, and fields
// around the file must not leak into it.
TEST_F(FilesRoutes, UploadGivesTheDeviceTheWholeFileWhateverTheFieldOrder) {
  server.bridge.otherwise({"", false});
  std::string big;
  // The pattern repeats only every 251 bytes, so lost or swapped pieces would normally show. At
  // 300000 bytes the file stays below the 8 MiB that may be held before the destination, which the
  // file-first case needs.
  for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7 % 251);
  struct Case {
    httplib::MultipartFormDataItems items;
    std::string target;
  };
  const std::vector<Case> cases{
      {{{"destination", "/sdcard/A", "", ""}, {"file", big, "big.bin", "application/octet-stream"},
        {"note", "after", "", ""}},
       "/sdcard/A/big.bin"},
      {{{"file", big, "big.bin", "application/octet-stream"}, {"destination", "/sdcard/B", "", ""}},
       "/sdcard/B/big.bin"},
      // Only the first file part counts.
      {{{"destination", "/sdcard/C", "", ""}, {"file", big, "big.bin", "application/octet-stream"},
        {"other", "x", "", ""}, {"file", "second", "two.bin", "application/octet-stream"}},
       "/sdcard/C/big.bin"},
  };
  for (const auto& c : cases) {
    auto r = upload(server, c.items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // Compared inside EXPECT_TRUE so that a mismatch prints the target and the size received, not
    // two strings of 300000 bytes.
    EXPECT_TRUE(server.bridge.pushed(c.target) == big) << c.target << ": " << server.bridge.pushed(c.target).size();
  }
}

TEST_F(FilesRoutes, UploadOntoAFolderNameIsRefused) {
  // adb would put the file inside the folder, under the staging file's
  // name, overwriting whatever had that name there.
  server.bridge.otherwise({"1 file pushed\n", false});
  // The text must match the route's folder test exactly, quotes included; otherwise the general
  // answer above would apply and the upload would go through.
  server.bridge.answer("shell if [ -d '/sdcard/Download/Camera' ]; then echo FOLDER; fi", "FOLDER\n");
  auto r = upload(server, {{"file", "x", "Camera", "text/plain"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409) << r->body;
  json body = json::parse(r->body);
  EXPECT_EQ(body["success"], false);
  EXPECT_NE(body["error"].get<std::string>().find("/sdcard/Download/Camera"), std::string::npos);
  for (const auto& call : server.bridge.calls()) EXPECT_EQ(call.rfind("push", 0), std::string::npos) << call;
}

TEST_F(FilesRoutes, TransfersRunOnTheLongWorkBudgetWithClampedLimits) {
  // The device reports 10^20 bytes: the pull's limit is clamped, not
  // overflowed into an instant time-out.
  server.bridge.answer(
      "shell if [ -f '/sdcard/x' ]; then echo EXISTS; stat -L -c %s '/sdcard/x'; else echo NOT_FOUND; fi",
      "EXISTS\n100000000000000000000\n");
  server.bridge.otherwise({"", false});
  // 10^20 is above the 64-bit maximum of about 1.8 * 10^19, so the size saturates. It is still
  // more than zero, so a pull that succeeds without sending a byte is answered with 500.
  get_json("/files/download?path=/sdcard/x", 500);  // the scripted pull sends nothing
  RunOptions pull = server.bridge.last_options();
  EXPECT_TRUE(pull.long_work);
  EXPECT_EQ(pull.time_limit, kLongestTransfer);
  EXPECT_EQ(server.bridge.calls().back(), "sync-recv /sdcard/x");

  auto r = upload(server, {{"file", "hello", "a.txt", "text/plain"}, {"destination", "-rf", "", ""}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(server.bridge.last_options().long_work);
  EXPECT_EQ(server.bridge.calls().back().rfind("sync-send ", 0), 0u) << server.bridge.calls().back();
  // The last ten characters are the space and the target. A sync path is not a shell word, so a
  // leading "-" needs no "./" in front here.
  EXPECT_EQ(server.bridge.calls().back().substr(server.bridge.calls().back().size() - 10), " -rf/a.txt");
}

// Only the NOT_FOUND answer ends a download at the file test. When the test itself fails, the
// handler goes on to the pull without a known size, and the pull's failure provides the message.
TEST_F(FilesRoutes, DownloadFailuresLeaveNoCopy) {
  struct Case {
    CommandResult device;  // the file test's result (and the pull's, unless given)
    std::optional<CommandResult> pull;
    int status;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"NOT_FOUND\n", false}, std::nullopt, 404, "File not found on device"},
      {{"Error: adb: error: failed to stat remote object '/sdcard/x': No such file or directory\n", true},
       std::nullopt, 500,
       "Failed to download file: adb: error: failed to stat remote object '/sdcard/x': No such file or directory\n"},
      {{kTimedOut, true, FailureKind::kTimedOut}, std::nullopt, 500, "Download timeout expired"},
      {{"EXISTS\n5\n", false}, CommandResult{"Error: remote open failed: Permission denied", true}, 500,
       "Failed to download file: remote open failed: Permission denied"},
      // The pull says it succeeded but the device sent nothing of its 5 bytes.
      {{"EXISTS\n5\n", false}, CommandResult{"", false}, 500, "Failed to create temporary file"},
  };
  for (const auto& c : cases) {
    server.bridge.otherwise(c.device);
    // Without a pull of its own, a case gives the pull the same result as the file test, as a
    // device that fails every command would.
    server.bridge.answer("sync-recv /sdcard/x", c.pull.value_or(c.device));
    EXPECT_EQ(get_json("/files/download?path=/sdcard/x", c.status), json({{"error", c.error}})) << c.error;
    EXPECT_TRUE(downloads_empty()) << c.error;
  }
}

// The size from the file test becomes Content-Length and the measure of a complete answer. If the
// feed ends at 700000 of 1000000 bytes, the route reports an error to the HTTP layer and the
// answer is cut; without a size there is no such measure.
TEST_F(FilesRoutes, DownloadStreamsWithItsLengthAndName) {
  std::string content;
  for (int i = 0; i < 1000000; ++i) content += static_cast<char>(i % 253);
  // Small chunks make the device send 1000000 bytes in 245 pieces, so the answer really passes
  // through the feed in parts.
  server.bridge.set_stream_chunk(4096);
  struct Case {
    std::string test;  // the file test's output
    std::string sent;  // what the device sends
    bool whole;        // the answer arrives complete
    std::string length;
  };
  const std::vector<Case> cases{
      {"EXISTS\n1000000\n", content, true, "1000000"},
      {"EXISTS\n0\n", "", true, "0"},
      // Shorter than the size the device reported: the answer is cut.
      {"EXISTS\n1000000\n", content.substr(0, 700000), false, ""},
      // No size: sent as it comes, to its end.
      {"EXISTS\n", content, true, ""},
  };
  for (const auto& c : cases) {
    server.bridge.answer(
        "shell if [ -f '/sdcard/r\xc3\xa9sum\xc3\xa9 1.bin' ]; then echo EXISTS; stat -L -c %s "
        "'/sdcard/r\xc3\xa9sum\xc3\xa9 1.bin'; else echo NOT_FOUND; fi",
        c.test);
    server.bridge.answer("sync-recv /sdcard/r\xc3\xa9sum\xc3\xa9 1.bin", c.sent);
    // Each "é" is two bytes in UTF-8, %C3%A9 in the query, and each byte becomes one underscore in
    // the plain filename: "r__sum__ 1.bin".
    auto r = server.client().Get("/files/download?path=%2Fsdcard%2Fr%C3%A9sum%C3%A9%201.bin");
    // Depending on when the connection breaks, the client may report no result or a short body, so
    // either is accepted.
    if (!c.whole) {
      EXPECT_TRUE(!r || r->body.size() < content.size()) << "a cut answer never arrives whole";
      continue;
    }
    ASSERT_TRUE(r) << c.test << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == c.sent) << r->body.size();
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
    // (the client decodes the filename* part, so only the plain one is compared)
    EXPECT_EQ(r->get_header_value("Content-Disposition").rfind("attachment; filename=\"r__sum__ 1.bin\"; filename*=", 0),
              0u);
    // An empty length marks the case without a known size, where the header is not checked.
    if (!c.length.empty()) {
      EXPECT_EQ(r->get_header_value("Content-Length"), c.length);
    }
  }
  EXPECT_TRUE(downloads_empty());
}

}  // namespace
}  // namespace adbdeck
