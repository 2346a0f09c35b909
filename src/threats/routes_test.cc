/*
 * Drives the threat routes through a test HTTP server whose device bridge is scripted: a test
 * stores the output for a command, sends requests and checks the JSON or HTML that comes back. The
 * fixture shares one ThreatListFiles object with the routes, pointed at a scratch folder. Two
 * tests bypass HTTP and call the scan and census functions directly. Job tests start a scan and
 * poll its status until it leaves the running state.
 */
#include "threats/routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "service/http_io.h"
#include "service/test_server.h"
#include "threats/scan_run.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

using testing::Scratch;

const std::filesystem::path kAppDir = ADBDECK_SOURCE_DIR;
using nlohmann::json;

constexpr const char* kEicar = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";
// A digest the tests never put in the list, so its file counts as hashed but not as a match.
constexpr const char* kOther = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The scripted bridge looks answers up by command text, so this must equal the command
// run_scan_command sends.
const std::string kScanKey = std::string("shell ") + kBatchedScanDeviceLine;

// Three hashed files, of which the last two share the listed digest. Two of the paths contain
// spaces, so a parser that splits at each space would cut them short.
std::string digest_lines() {
  return std::string(kOther) + "  /storage/emulated/0/DCIM/a b.jpg\n" + kEicar +
         "  /storage/emulated/0/Download/eicar.com\n" + kEicar +
         "  /storage/emulated/0/Download/copy of eicar\n";
}

// A device whose scan prints digests and then fails: find met folders it
// could not read.
class PartlyReadableDevice : public ScriptedBridge {
 public:
  std::string out, err;
  CommandResult run_adb_command_streamed(const Words&, const OutputConsumer& consumer,
                                         const RunOptions&) override {
    // Splits inside the first digest, so the consumer must join chunks before anything reads
    // lines. out needs at least 10 characters, or the second substr throws.
    consumer(out.substr(0, 10));
    consumer(out.substr(10));
    // Fails after all the output was delivered, with the "Error: " prefix that run_scan_command
    // strips.
    return {"Error: " + err, true};
  }
};

class ThreatRoutes : public ::testing::Test {
 protected:
  // Runs after the server member was built with the same shared pointer; the routes see the folder
  // because they hold the object itself, not a copy.
  ThreatRoutes() {
    lists->folder = scratch.dir();
    std::filesystem::create_directories(scratch.dir() / "malware");
  }
  // Until a test calls this there is no digest list, which is the case the 404 test relies on.
  void write_digests(const std::string& text) {
    std::ofstream(scratch.dir() / "malware/malware_hash.txt", std::ios::binary) << text;
  }
  // Polls for about 5 s, 500 turns of 10 ms. On a timeout or a lost connection it records a
  // failure and returns a null value, so the caller's checks fail as well.
  json wait_for_end(const std::string& id) {
    for (int i = 0; i < 500; ++i) {
      auto r = http.Get("/scan/status?id=" + id);
      if (!r) break;
      auto status = json::parse(r->body);
      if (status["state"] != "running") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "scan still running";
    return {};
  }

  Scratch scratch;
  std::shared_ptr<ThreatListFiles> lists = std::make_shared<ThreatListFiles>();
  // Built from lists, so it has to be declared after it.
  TestServer server{threats_routes(lists), kAppDir};
  httplib::Client http = server.client();
};

TEST_F(ThreatRoutes, ScanPageNeedsADevice) {
  server.bridge.set_connected(false);
  auto r = http.Get("/scan");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(kDeviceMissingMessage), std::string::npos);
  server.bridge.set_connected(true);
  r = http.Get("/scan");
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("id=\"scan-start\""), std::string::npos);
}

TEST_F(ThreatRoutes, ScanFilesAnswersMatchesWithTheirPaths) {
  write_digests("# digests\n" + std::string(kEicar) + "\n");
  server.bridge.answer(kScanKey, digest_lines());
  auto r = http.Post("/scan/files", "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto body = json::parse(r->body);
  EXPECT_EQ(body["warning"], "Malicious files detected!");
  // One digest per matching file, not per distinct digest: both copies are reported, in the order
  // of the scan's output.
  EXPECT_EQ(body["hashes"], json({kEicar, kEicar}));
  EXPECT_EQ(body["files"][1]["path"], "/storage/emulated/0/Download/copy of eicar");
  EXPECT_EQ(body["files_hashed"], 3);
}

// There is no digest list in either half. A failed scan answers 500 all the same, so its error
// comes before the missing list; with a good scan the missing list answers 404.
TEST_F(ThreatRoutes, ScanFilesFailuresAndMissingList) {
  server.bridge.answer(kScanKey, CommandResult{"Error: adb: device 'x' not found\n", true});
  auto r = http.Post("/scan/files", "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(json::parse(r->body)["error"], "adb: device 'x' not found\n");

  server.bridge.answer(kScanKey, digest_lines());
  r = http.Post("/scan/files", "", "text/plain");
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(json::parse(r->body)["error"], "malware_hash.txt not found");
  auto calls = server.bridge.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), kScanKey), 2);  // the scan ran first
}

// The exit status alone does not decide the verdict. With find's complaint about a folder under
// the scanned root the answer is 200 and names the folder as skipped; with "device offline" and
// the very same output it is 500.
TEST(ScanRun, UnreadableFoldersAreSkippedNotAFailedScan) {
  PartlyReadableDevice device;
  device.out = digest_lines();
  device.err = "find: /storage/emulated/0/Android/data: Permission denied\n";
  std::vector<uint64_t> seen;
  ScanRun run = run_scan_command(device, {}, [&](uint64_t n) { seen.push_back(n); });
  EXPECT_EQ(run.output, digest_lines());
  EXPECT_NE(run.exit_status, 0);
  // Progress is reported per chunk: the first 10 characters hold no newline and give 0, the rest
  // brings it to 3.
  EXPECT_EQ(seen.back(), 3u);

  ThreatListFiles lists;
  Scratch scratch;
  lists.folder = scratch.dir();
  std::filesystem::create_directories(scratch.dir() / "malware");
  std::ofstream(scratch.dir() / "malware/malware_hash.txt") << kEicar << "\n";
  JsonAnswer answer = scan_answer(run, lists);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body["skipped"],
            json({{{"path", "/storage/emulated/0/Android/data"}, {"reason", "Permission denied"}}}));
  EXPECT_EQ(answer.body["hashes"].size(), 2u);

  // Not about a folder under the scanned root: the scan failed.
  device.err = "adb: device offline\n";
  answer = scan_answer(run_scan_command(device), lists);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body["error"], "adb: device offline\n");
}

TEST_F(ThreatRoutes, ScanJobReportsProgressAndItsVerdict) {
  write_digests(std::string(kEicar) + "\n");
  server.bridge.answer(kScanKey, digest_lines());
  // Chunks of 7 bytes cut digests and paths at arbitrary places; the count must still come to 3,
  // since it goes by newlines.
  server.bridge.set_stream_chunk(7);
  auto r = http.Post("/scan/start", "", "text/plain");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  std::string id = json::parse(r->body)["id"];
  json status = wait_for_end(id);
  EXPECT_EQ(status["state"], "succeeded");
  // The count failed (unscripted): no total, the scan ran all the same.
  EXPECT_EQ(status["progress"]["done"], 3);
  EXPECT_EQ(status["progress"]["total"], 0);
  EXPECT_EQ(status["progress"]["text"], "3 files hashed");
  EXPECT_TRUE(status["elapsed_seconds"].is_number());
  EXPECT_EQ(status["result"]["status"], 200);
  EXPECT_EQ(status["result"]["answer"]["warning"], "Malicious files detected!");

  // Counted first: a total of files and bytes, the long walk on the
  // long-work budget.
  server.bridge.answer(std::string("shell ") + kCensusDeviceLine, "68\n1048576\n68\n");
  r = http.Post("/scan/start", "", "text/plain");
  ASSERT_TRUE(r);
  status = wait_for_end(json::parse(r->body)["id"]);
  // The sizes add up to 68 + 1048576 + 68 = 1048712 bytes. All three files are hashed at the end,
  // so the bytes done equal the total.
  EXPECT_EQ(status["progress"],
            json({{"done", 3}, {"total", 3}, {"text", "3 of 3 files hashed"}, {"bytes_done", 1048712},
                  {"bytes_total", 1048712}}));
}

TEST(ScanCensus, CountsFilesAndBytesInScanOrder) {
  // The blank and the non-numeric line are skipped, and the last size counts without a newline.
  // The running sums are 0, 10, 30 and 60, so the first two files make 30 bytes.
  ScanCensus c = parse_census("10\n\nnot a size\n20\n30");
  EXPECT_EQ(c.files(), 3u);
  EXPECT_EQ(c.bytes, 60u);
  EXPECT_EQ(c.bytes_of_first(0), 0u);
  EXPECT_EQ(c.bytes_of_first(2), 30u);
  EXPECT_EQ(c.bytes_of_first(7), 60u);  // more hashed than counted: files came meanwhile
  JobProgress p = scan_progress(1, &c);
  EXPECT_EQ(p.text, "1 of 3 files hashed");
  EXPECT_EQ(p.bytes_done, 10u);
  EXPECT_EQ(scan_progress(1, nullptr).text, "1 file hashed");
  // The first size is already the largest 64-bit value; adding 5 must stay there instead of
  // wrapping round to 4.
  EXPECT_EQ(parse_census("18446744073709551615\n5\n").bytes, UINT64_MAX);
  EXPECT_EQ(parse_census("").bytes_of_first(3), 0u);
}

TEST_F(ThreatRoutes, ScanJobRefusalsAndCancel) {
  auto r = http.Get("/scan/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  r = http.Get("/scan/status?id=nope");
  EXPECT_EQ(r->status, 404);
  r = http.Post("/scan/cancel", "id=nope", "application/x-www-form-urlencoded");
  EXPECT_EQ(r->status, 404);

  server.bridge.answer(kScanKey, digest_lines());
  // The delay keeps the scan running long enough for the cancel request to reach it; without it
  // the job could end first and "cancelled" would be false.
  server.bridge.set_delay(std::chrono::milliseconds(300));
  r = http.Post("/scan/start", "", "text/plain");
  std::string id = json::parse(r->body)["id"];
  r = http.Post("/scan/cancel", "id=" + id, "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["cancelled"], true);
  EXPECT_EQ(wait_for_end(id)["state"], "cancelled");
}

// Log text comes from the device and may hold markup, so the page must contain the escaped form
// and never the raw tag.
TEST_F(ThreatRoutes, LogPageShowsLinesAsTextWithTheirAnalysis) {
  server.bridge.answer("logcat -d",
                       "12-15 08:00:01.000  1234  1234 I Tag: <script>alert(1)</script>\n"
                       "12-15 08:00:02.000  1234  1234 W Tag: tunnel opened\n");
  auto r = http.Get("/system/logs");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.find("<script>alert"), std::string::npos);
  EXPECT_NE(r->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(r->body.find("id=\"overall-risk\">high<"), std::string::npos);
  EXPECT_NE(r->body.find("id=\"stat-total\">3<"), std::string::npos);
  EXPECT_EQ(r->body.find("id=\"log-error\""), std::string::npos);
}

TEST_F(ThreatRoutes, LogPageWithoutADeviceSaysSoAtOnce) {
  server.bridge.set_connected(false);
  auto r = http.Get("/system/logs");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("No device connected or unauthorized"), std::string::npos);
  // The page must come from the connection check alone, with no logcat command sent to the bridge.
  for (const auto& call : server.bridge.calls()) EXPECT_EQ(call.find("logcat"), std::string::npos) << call;
}

// The page itself still answers 200. The risk element must be absent, or the error text would have
// been analysed as if it were a log.
TEST_F(ThreatRoutes, LogPageShowsAFailedDumpAsAnErrorNotAsALog) {
  server.bridge.answer("logcat -d", CommandResult{"Error: Command timed out", true});
  auto r = http.Get("/system/logs");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("id=\"log-error\">Error: Command timed out<"), std::string::npos);
  EXPECT_EQ(r->body.find("id=\"overall-risk\""), std::string::npos);
}

}  // namespace
}  // namespace adbdeck
