/*
 * Drives the checkup routes through a real HTTP client against a test server with a scripted
 * device. The fixture prepares a scratch folder with a one-entry hash list and a storage scan that
 * reports one listed file and one unlisted file. The tests start a job, poll its status until it
 * ends, and then compare the status, the saved files and the served reports. Further tests cover a
 * second start, cancelling, and requests that name no report.
 */
#include "checkup/routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "checkup/report.h"
#include "service/http_io.h"
#include "service/test_server.h"
#include "threats/digest_scan.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

using testing::Scratch;

const std::filesystem::path kAppDir = ADBDECK_SOURCE_DIR;
using nlohmann::json;
namespace fs = std::filesystem;

// The scripted bridge looks up answers by command, so this must match the scan's command exactly.
const std::string kScanKey = std::string("shell ") + kBatchedScanDeviceLine;
const std::string kBad = std::string(64, 'a');

// The scripted device answers no device script (every scripted step fails
// with the bridge's text) but does run the storage scan, whose paths are
// the device's own text.
class CheckupRoutes : public ::testing::Test {
 protected:
  CheckupRoutes() {
    lists->folder = scratch.dir();
    fs::create_directories(scratch.dir() / "malware");
    std::ofstream(scratch.dir() / "malware/malware_hash.txt") << kBad << "\n";
    // Each line is a digest, two spaces and a path. Only the first digest is on the list, and its
    // path holds markup so that the page's escaping can be checked.
    server.bridge.answer(kScanKey, kBad + "  /storage/emulated/0/Download/<script>alert(1)</script>.apk\n" +
                                       std::string(64, 'b') + "  /storage/emulated/0/DCIM/a.jpg\n");
  }
  json wait_for_end(const std::string& id) {
    // Up to 1000 polls 10 ms apart, so at least ten seconds pass before the test gives up on a job
    // that keeps running.
    for (int i = 0; i < 1000; ++i) {
      auto r = http.Get("/checkup/status?id=" + id);
      if (!r) break;
      auto status = json::parse(r->body);
      if (status["state"] != "running") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "checkup still running";
    return {};
  }
  std::string start() {
    auto r = http.Post("/checkup/start", "", "text/plain");
    EXPECT_EQ(r->status, 200) << r->body;
    return json::parse(r->body)["id"];
  }

  Scratch scratch;
  // The server is built from this pointer before the constructor's body sets the folder. That
  // works because the routes share the object and read the folder when a request comes.
  std::shared_ptr<ThreatListFiles> lists = std::make_shared<ThreatListFiles>();
  TestServer server{checkup_routes(lists), kAppDir};
  // Declared after the server it is made from, since members are initialised in order of
  // declaration.
  httplib::Client http = server.client();
};

TEST_F(CheckupRoutes, RunsToAReportThatIsKeptAndNeverOverwritten) {
  server.bridge.set_connected(false);
  auto refused = http.Post("/checkup/start", "", "text/plain");
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(json::parse(refused->body)["error"], kDeviceMissingMessage);
  server.bridge.set_connected(true);

  json status = wait_for_end(start());
  EXPECT_EQ(status["state"], "done");
  ASSERT_EQ(status["steps"].size(), 6u);
  // The scripted device has no answer for this step's script, yet the checkup goes on and still
  // ends as "done".
  EXPECT_EQ(status["steps"][0], (json{{"name", "Device and settings"}, {"state", "failed"}}));
  EXPECT_EQ(status["steps"][5], (json{{"name", "Shared storage"}, {"state", "done"}}));
  // The one digest on the list, as a critical finding; every other check
  // says why it could not run.
  ASSERT_EQ(status["findings"].size(), 1u);
  EXPECT_EQ(status["findings"][0]["check"], "storage_digests");
  EXPECT_EQ(status["findings"][0]["severity"], "critical");
  EXPECT_EQ(status["summary"], (json{{"critical", 1}, {"high", 0}, {"medium", 0}, {"low", 0}}));
  for (const auto& c : status["checks"]) {
    if (c["check"] == "storage_digests") continue;
    EXPECT_FALSE(c["ran"]) << c;
    EXPECT_NE(c["note"], "nothing found") << c;
  }

  // Saved: one JSON and one HTML file, served by name.
  const std::string name = status["report_name"];
  EXPECT_TRUE(fs::exists(scratch.dir() / "reports" / (name + ".json")));
  auto html = http.Get("/checkup/report?name=" + name + "&format=html");
  ASSERT_EQ(html->status, 200);
  EXPECT_EQ(html->get_header_value("Content-Security-Policy"), kReportContentSecurityPolicy);
  // The markup in the path must appear only in its escaped form, which the next check looks for.
  EXPECT_EQ(html->body.find("<script"), std::string::npos);
  EXPECT_NE(html->body.find("&lt;script&gt;alert(1)&lt;/script&gt;.apk"), std::string::npos);
  EXPECT_NE(html->body.find("no app ids loaded: refresh the lists"), std::string::npos);
  auto by_id = http.Get("/checkup/report?id=" + status["id"].get<std::string>() + "&format=json");
  ASSERT_EQ(by_id->status, 200);
  json report = json::parse(by_id->body);
  EXPECT_EQ(report["findings"], status["findings"]);
  // The single line in malware_hash.txt.
  EXPECT_EQ(report["indicators"]["kinds"]["file_sha256"], 1);

  // A second run in the same second keeps the first report.
  json second = wait_for_end(start());
  EXPECT_NE(second["report_name"], status["report_name"]);
  auto listed = json::parse(http.Get("/checkup/reports")->body)["reports"];
  ASSERT_EQ(listed.size(), 2u);
  // Both runs find the same digest, so this holds whichever of the two is listed second.
  EXPECT_EQ(listed[1]["summary"]["critical"], 1);
}

TEST_F(CheckupRoutes, OneAtATimeAndCancel) {
  // Slows the device's answers so that the job is still running when the second start, the status
  // request and the cancel arrive.
  server.bridge.set_delay(std::chrono::milliseconds(200));
  const std::string id = start();
  auto again = http.Post("/checkup/start", "", "text/plain");
  EXPECT_EQ(again->status, 409);
  // The refusal names the running job, so a client can follow that one.
  EXPECT_EQ(json::parse(again->body)["id"], id);
  auto running = json::parse(http.Get("/checkup/status?id=" + id)->body);
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["steps"].size(), 6u);
  auto cancel = http.Post("/checkup/cancel", "id=" + id, "application/x-www-form-urlencoded");
  EXPECT_EQ(json::parse(cancel->body)["cancelled"], true);
  json status = wait_for_end(id);
  EXPECT_EQ(status["state"], "cancelled");
  // save_report makes this folder, so its absence shows that the cancelled run saved nothing.
  EXPECT_FALSE(fs::exists(scratch.dir() / "reports"));
}

TEST_F(CheckupRoutes, RefusesWhatIsNoReport) {
  // No name and no id gives 400, and so does an unknown format, which is checked before the name.
  // The names with a slash, one of them encoded as %2F, fail the name rule, while "checkup-none"
  // passes it but has no file; all of these give 404.
  const struct {
    const char* query;
    int status;
  } cases[] = {
      {"", 400},
      {"?id=nope", 404},
      {"?name=../malware/malware_hash", 404},
      {"?name=a%2Fb", 404},
      {"?name=checkup-1&format=txt", 400},
      {"?name=checkup-none", 404},
  };
  for (const auto& c : cases) {
    auto r = http.Get(std::string("/checkup/report") + c.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.query;
  }
  // Status shares the id check with cancel and report: a missing id is 400, an unknown one 404.
  EXPECT_EQ(http.Get("/checkup/status")->status, 400);
  EXPECT_EQ(http.Get("/checkup/status?id=x")->status, 404);
}

}  // namespace
}  // namespace adbdeck
