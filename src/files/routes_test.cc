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

const fs::path kAppDir = ADBDECK_SOURCE_DIR;

class FilesRoutes : public ::testing::Test {
 protected:
  Scratch scratch;
  fs::path downloads = scratch.dir() / "temp_downloads";
  TestServer server{files_routes(downloads), kAppDir};

  json get_json(const std::string& path, int expected_status) {
    auto r = server.client().Get(path);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, expected_status) << path << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << path;
    return json::parse(r->body);
  }
  json post_json(const std::string& path, const std::string& body, int expected_status,
                 const std::string& type = "application/json") {
    auto r = server.client().Post(path, body, type);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, expected_status) << path << " " << body << ": " << r->body;
    return json::parse(r->body);
  }
  bool downloads_empty() const {
    return !fs::exists(downloads) || fs::is_empty(downloads);
  }
};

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
  EXPECT_TRUE(server.bridge.calls().empty());
}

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
  EXPECT_TRUE(get_json("/files/big_files?min_size=abc", 500).contains("error"));
  EXPECT_TRUE(get_json("/files/big_files?limit=1.5", 500).contains("error"));
  EXPECT_TRUE(server.bridge.calls().empty());
  // A GET of a changing route is the layer's 405, not an error object.
  auto r = server.client().Get("/files/delete");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

TEST_F(FilesRoutes, ChangesAnswerFromTheCommandsFailureFlag) {
  server.bridge.otherwise({"", false});
  json done = post_json("/files/delete", R"J({"path": "/sdcard/it's $(x)"})J", 200);
  EXPECT_EQ(done, json({{"success", true}, {"message", "Deleted: /sdcard/it's $(x)"}}));
  // The value is one quoted word of the device shell.
  auto calls = server.bridge.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find(R"('/sdcard/it'\''s $(x)')"), std::string::npos) << calls[0];

  server.bridge.otherwise({"Error: mv: /sdcard/a: No such file or directory\n", true});
  json failed = post_json("/files/move", R"({"source": "/sdcard/a", "destination": "/sdcard/b"})", 400);
  EXPECT_EQ(failed, json({{"success", false}, {"error", "Error: mv: /sdcard/a: No such file or directory\n"}}));
}

TEST_F(FilesRoutes, ListingWithoutDeviceAndDiagnostics) {
  server.bridge.set_connected(false);
  EXPECT_EQ(get_json("/files/list?path=/sdcard", 400),
            json({{"error", "Device not connected"}, {"success", false}}));
  EXPECT_EQ(get_json("/files/debug", 200), json({{"error", "No device connected"}}));
  json debug = get_json("/debug_files", 200);
  EXPECT_EQ(debug["error"], "No device connected");
  EXPECT_TRUE(debug.contains("device_status"));
}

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
  EXPECT_NE(r->body.find("data-path=\"/sdcard\" title=\"/storage/emulated\">Internal storage<"), std::string::npos);

  EXPECT_EQ(get_json("/files/volumes", 200)["volumes"][0],
            json({{"label", "Internal storage"}, {"path", "/sdcard"}, {"filesystem", "/dev/fuse"},
                  {"size", "52G"}, {"used", "12G"}, {"available", "40G"}, {"use_percent", "23%"},
                  {"mounted", "/storage/emulated"}}));
}

TEST_F(FilesRoutes, PageWithoutVolumesOrDevice) {
  server.bridge.answer("shell df -h", CommandResult{"Error: device offline", true});
  auto r = server.client().Get("/files");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Unknown"), std::string::npos);  // the page's default volume
  EXPECT_NE(server.log_text("No storage info returned, using default").find("No storage info returned, using default"),
            std::string::npos);

  server.bridge.set_connected(false);
  r = server.client().Get("/files");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("No Android device connected. Please connect a device and ensure USB debugging is enabled."),
            std::string::npos);
}

TEST(FilesPage, MissingTemplateIsTheErrorPage) {
  Scratch app;
  fs::create_directories(app.dir() / "templates" / "partials");
  fs::copy(kAppDir / "templates" / "error.html", app.dir() / "templates" / "error.html");
  fs::copy(kAppDir / "templates" / "partials", app.dir() / "templates" / "partials",
           fs::copy_options::recursive);
  TestServer server{files_routes(app.dir() / "temp_downloads"), app.dir()};
  server.bridge.answer("shell df -h", "");
  auto r = server.client().Get("/files");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("Error loading file manager: "), std::string::npos) << r->body;
}

// ---- transfers ----

httplib::Result upload(TestServer& server, const httplib::MultipartFormDataItems& items) {
  return server.client().Post("/files/upload", items);
}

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
  EXPECT_TRUE(server.bridge.calls().empty());
}

TEST_F(FilesRoutes, UploadPushesAPrivateStagingFileAndRemovesIt) {
  server.bridge.otherwise({"/tmp/x: 1 file pushed.\n", false});
  auto r = upload(server, {{"file", "hello", "C:\\Users\\me\\it's.txt", "text/plain"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body), json({{"success", true}, {"message", "File uploaded: it's.txt"}}));
  // Destination after the file, present but empty: "/" and the name.
  r = upload(server, {{"file", "hello", "a b.txt", "text/plain"}, {"destination", "", "", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;

  server.bridge.otherwise({"Error: adb: error: failed to copy: Read-only file system\n", true});
  r = upload(server, {{"destination", "/system", "", ""}, {"file", "hello", "a.txt", "text/plain"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body),
            json({{"success", false}, {"error", "Error: adb: error: failed to copy: Read-only file system\n"}}));

  std::vector<std::string> calls;
  for (const auto& call : server.bridge.calls())
    if (call.rfind("shell if [ -d ", 0) != 0) calls.push_back(call);  // the folder tests
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> targets;
  for (const auto& call : calls) {
    // "push -- STAGING TARGET": the staging file is private and gone now.
    ASSERT_EQ(call.rfind("push -- ", 0), 0u) << call;
    std::string rest = call.substr(8);
    size_t space = rest.find(' ');
    fs::path staging = rest.substr(0, space);
    EXPECT_NE(staging.string().find("adbdeck-upload-"), std::string::npos) << staging;
    EXPECT_FALSE(fs::exists(staging)) << staging;
    EXPECT_FALSE(fs::exists(staging.parent_path())) << staging;
    targets.push_back(rest.substr(space + 1));
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/sdcard/Download/it's.txt", "/a b.txt", "/system/a.txt"}));
}

TEST_F(FilesRoutes, UploadOntoAFolderNameIsRefused) {
  // adb would put the file inside the folder, under the staging file's
  // name, overwriting whatever had that name there.
  server.bridge.otherwise({"1 file pushed\n", false});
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
  get_json("/files/download?path=/sdcard/x", 500);  // the scripted pull leaves no copy
  RunOptions pull = server.bridge.last_options();
  EXPECT_TRUE(pull.long_work);
  EXPECT_EQ(pull.time_limit, kLongestTransfer);
  EXPECT_EQ(server.bridge.calls().back().rfind("pull -- /sdcard/x ", 0), 0u) << server.bridge.calls().back();

  auto r = upload(server, {{"file", "hello", "a.txt", "text/plain"}, {"destination", "-rf", "", ""}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(server.bridge.last_options().long_work);
  EXPECT_EQ(server.bridge.calls().back().rfind("push -- ", 0), 0u) << server.bridge.calls().back();
  EXPECT_EQ(server.bridge.calls().back().substr(server.bridge.calls().back().size() - 10), " -rf/a.txt");
}

TEST_F(FilesRoutes, DownloadFailuresLeaveNoCopy) {
  struct Case {
    CommandResult device;  // every command's result: the file test and the pull
    int status;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"NOT_FOUND\n", false}, 404, "File not found on device"},
      {{"Error: adb: error: failed to stat remote object '/sdcard/x': No such file or directory\n", true}, 500,
       "Failed to download file: adb: error: failed to stat remote object '/sdcard/x': No such file or directory\n"},
      {{kTimedOut, true, FailureKind::kTimedOut}, 500, "Download timeout expired"},
      // The pull says it succeeded but wrote nothing.
      {{"EXISTS\n5\n", false}, 500, "Failed to create temporary file"},
  };
  for (const auto& c : cases) {
    server.bridge.otherwise(c.device);
    EXPECT_EQ(get_json("/files/download?path=/sdcard/x", c.status), json({{"error", c.error}})) << c.error;
    EXPECT_TRUE(downloads_empty()) << c.error;
  }
}

}  // namespace
}  // namespace adbdeck
