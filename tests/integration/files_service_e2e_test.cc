// The file manager's routes through the service executable, the real adb
// and the simulated phone: an awkward tree lists as itself, a big folder
// costs a bounded number of adb runs, hostile values through every route
// run nothing, and transfers round-trip byte for byte, streaming both ways
// with nothing kept on the host.
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "service/raw_client.h"
#include "sim_phone.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace adbdeck {
namespace {

using testing::RawClient;

constexpr int kBigFolder = 600;

class FilesThroughService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    phone_.start(testing::phone_profile("minimal"));
    if (!phone_.get()) return;
    // What the profile cannot hold: the failure marker in a name, links,
    // an empty folder, a big folder.
    auto r = phone_->Adb({"shell",
                          "cd /sdcard/Documents && echo 12345 > 'Error: report.txt' && "
                          "ln -s ../Download 'to download' && ln -s 'semi;colon & amp.txt' 'link to semi' && "
                          "mkdir -p /sdcard/Empty /sdcard/Made /sdcard/Big && cd /sdcard/Big && i=0 && "
                          "while [ $i -lt " + std::to_string(kBigFolder) + " ]; do echo $i > \"photo $i.jpg\"; "
                          "i=$((i+1)); done"});
    ASSERT_EQ(r.status, 0) << r.err;
    service_ = new testing::ServiceProcess(phone_->Env());
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    phone_.stop();
  }
  void SetUp() override { SIMPHONE_SKIP_IF_UNAVAILABLE(); }

  static fs::path storage() { return fs::path(phone_->root()) / "storage/emulated/0"; }
  static std::string q(const std::string& value) { return httplib::detail::encode_query_param(value); }
  static json get(const std::string& target, int* status = nullptr) {
    auto r = service_->client().Get(target);
    EXPECT_TRUE(r) << target;
    if (!r) return nullptr;
    if (status) *status = r->status;
    return json::parse(r->body);
  }
  static json post(const std::string& target, const json& body, int* status = nullptr) {
    auto r = service_->client().Post(target, body.dump(), "application/json");
    EXPECT_TRUE(r) << target;
    if (!r) return nullptr;
    if (status) *status = r->status;
    return json::parse(r->body);
  }

  static inline testing::SuitePhone phone_;
  static inline testing::ServiceProcess* service_ = nullptr;
};

TEST_F(FilesThroughService, AwkwardTreeListsAsItself) {
  int status = 0;
  json a = get("/files/list?path=" + q("/sdcard/Documents"), &status);
  ASSERT_EQ(status, 200) << a.dump();
  std::map<std::string, json> by_name;
  for (const auto& f : a["files"]) by_name[f["name"]] = f;
  for (const char* n : {"it's a \"test\".txt", "$(touch pwned) `id`.txt", "-rf", "ünïcødé 文件.txt",
                        "semi;colon & amp.txt", "Error: report.txt", "to download", "link to semi"}) {
    ASSERT_TRUE(by_name.count(n)) << n << "\n" << a.dump(1);
    EXPECT_EQ(by_name[n]["path"], std::string("/sdcard/Documents/") + n);
  }
  EXPECT_EQ(by_name["Error: report.txt"]["size"], "6");
  EXPECT_TRUE(by_name["to download"]["is_directory"]);
  EXPECT_EQ(by_name["link to semi"]["link_target"], "semi;colon & amp.txt");
  EXPECT_TRUE(by_name["link to semi"]["is_link"]);

  json empty = get("/files/list?path=" + q("/sdcard/Empty"), &status);
  ASSERT_EQ(status, 200);
  EXPECT_TRUE(empty["files"].empty());
  EXPECT_EQ(empty["directory_info"]["file_count"], "0");
  EXPECT_EQ(empty["directory_info"]["dir_count"], "0");

  json found = get("/files/search?q=" + q("report") + "&path=" + q("/sdcard"), &status);
  ASSERT_EQ(status, 200);
  std::vector<std::string> paths = found["files"];
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/sdcard/Documents/Error: report.txt"), paths.end())
      << found.dump();
}

TEST_F(FilesThroughService, BigFolderInABoundedNumberOfAdbRuns) {
  phone_->ClearRecord();
  int status = 0;
  json a = get("/files/list?path=" + q("/sdcard/Big"), &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(a["files"].size(), static_cast<size_t>(kBigFolder));
  EXPECT_EQ(a["directory_info"]["file_count"], std::to_string(kBigFolder));
  // Every entry has its exact size ("N\n").
  for (const auto& f : a["files"]) ASSERT_NE(f["size"], "0") << f.dump();
  EXPECT_LE(phone_->RecordedCommands().size(), 10u);
}

// Values that would run `touch` if any reached a shell unquoted.
const std::vector<std::string> kHostile{
    "/sdcard/x$(touch /sdcard/pwned)", "/sdcard/x`touch /sdcard/pwned`", "/sdcard/x;touch /sdcard/pwned",
    "/sdcard/x' ; touch /sdcard/pwned ; '", "/sdcard/x\" ; touch /sdcard/pwned ; \"",
    "/sdcard/x\ntouch /sdcard/pwned", "-exec touch /sdcard/pwned ;", "/sdcard/x|touch /sdcard/pwned"};

TEST_F(FilesThroughService, HostileValuesThroughEveryRouteRunNothing) {
  for (const auto& v : kHostile) {
    SCOPED_TRACE(v);
    get("/files/list?path=" + q(v));
    get("/files/search?q=" + q(v) + "&path=" + q(v));
    get("/files/search?q=x&path=" + q(v));
    get("/files/big_files?path=" + q(v) + "&min_size=0&limit=3");
    get("/files/properties?path=" + q(v));
    post("/files/delete", {{"path", v}});
    post("/files/copy", {{"source", v}, {"destination", v + "2"}});
    post("/files/move", {{"source", v}, {"destination", v + "3"}});
    post("/files/create_folder", {{"path", v}, {"name", v}});
    post("/files/create_folder", {{"path", "/sdcard/Made"}, {"name", v.substr(8)}});
    post("/files/rename", {{"old_path", v}, {"new_name", v}});
    auto d = service_->client().Get("/files/download?path=" + q(v));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, 404) << d->body;
    auto u = service_->client().Post(
        "/files/upload", httplib::MultipartFormDataItems{{"destination", v, "", ""}, {"file", "x", v, "text/plain"}});
    ASSERT_TRUE(u);
  }
  EXPECT_FALSE(fs::exists(storage() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::path(phone_->root()) / "pwned"));
  // A folder name made of hostile text is created as that very text (the
  // part after its last "/").
  EXPECT_TRUE(fs::is_directory(storage() / "Made" / "pwned)"));
  EXPECT_TRUE(fs::is_directory(storage() / "Made" / "pwned`"));
}

TEST_F(FilesThroughService, VolumesOpenAndUnreadableFoldersSayWhy) {
  int status = 0;
  json volumes = get("/files/volumes", &status);
  ASSERT_EQ(status, 200) << volumes.dump();
  ASSERT_FALSE(volumes["volumes"].empty());
  EXPECT_EQ(volumes["volumes"][0]["label"], "Internal storage");
  EXPECT_EQ(volumes["volumes"][0]["path"], "/sdcard");
  for (const auto& v : volumes["volumes"]) {
    json listing = get("/files/list?path=" + q(v["path"]), &status);
    EXPECT_EQ(status, 200) << v.dump();
    EXPECT_EQ(listing["path"], v["path"]) << "offered, but listing it fell back: " << v.dump();
  }
  // The shell may not read /data on a phone.
  json data = get("/files/list?path=/data", &status);
  EXPECT_EQ(status, 403) << data.dump();
  EXPECT_EQ(data["error"], "Permission denied");
  EXPECT_EQ(data["files"], json::array());
}

TEST_F(FilesThroughService, UploadOntoAFolderNameLandsNowhere) {
  ASSERT_EQ(phone_->Adb({"shell", "mkdir -p /sdcard/Download/Taken"}).status, 0);
  auto u = service_->client().Post("/files/upload",
                                   httplib::MultipartFormDataItems{{"destination", "/sdcard/Download", "", ""},
                                                                   {"file", "payload", "Taken", "text/plain"}});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->status, 409) << u->body;
  EXPECT_TRUE(fs::is_directory(storage() / "Download" / "Taken"));
  EXPECT_TRUE(fs::is_empty(storage() / "Download" / "Taken"));
}

std::string random_bytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

using testing::read_file;

TEST_F(FilesThroughService, UploadAndDownloadRoundTripByteForByte) {
  const std::string content = random_bytes(3 * 1024 * 1024 + 17);
  const std::string name = "round trip ü $(x) 'q'.bin";
  auto u = service_->client().Post("/files/upload",
                                   httplib::MultipartFormDataItems{{"destination", "/sdcard/Download", "", ""},
                                                                   {"file", content, name, "application/octet-stream"}});
  ASSERT_TRUE(u);
  ASSERT_EQ(u->status, 200) << u->body;
  EXPECT_EQ(json::parse(u->body)["message"], "File uploaded: " + name);
  ASSERT_TRUE(fs::exists(storage() / "Download" / name));
  EXPECT_TRUE(read_file(storage() / "Download" / name) == content) << "the device's copy differs";

  auto d = service_->client().Get("/files/download?path=" + q("/sdcard/Download/" + name));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->status, 200) << d->body.substr(0, 200);
  EXPECT_EQ(d->get_header_value("Content-Type"), "application/octet-stream");
  // The header as sent (the test client decodes percent escapes).
  RawClient raw(service_->port());
  raw.send("GET /files/download?path=" + q("/sdcard/Download/" + name) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service_->port()) + "\r\nConnection: close\r\n\r\n");
  std::string head = raw.receive(std::chrono::seconds(30), "\r\n\r\n");
  EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename=\"round trip __ $(x) 'q'.bin\"; "
                      "filename*=UTF-8''round%20trip%20%C3%BC%20$%28x%29%20%27q%27.bin\r\n"),
            std::string::npos)
      << head.substr(0, head.find("\r\n\r\n"));
  raw.close();
  EXPECT_EQ(d->body.size(), content.size());
  EXPECT_TRUE(d->body == content) << "the downloaded bytes differ";
  // The copy went as soon as the answer was under way.
  fs::path downloads = fs::path(ADBDECK_SOURCE_DIR) / "temp_downloads";
  EXPECT_TRUE(!fs::exists(downloads) || fs::is_empty(downloads));

  int status = 0;
  json folder = get("/files/download?path=" + q("/sdcard/Download"), &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(folder["error"], "File not found on device");
}


// ---- streaming ----

// A field of /proc/PID/status or /proc/PID/io, as a number ("VmHWM:" in kB,
// "rchar:" in bytes); -1 when missing.
long long proc_field(pid_t pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  return -1;
}

uint64_t free_bytes(const fs::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// Reads from `fd` into `out` until at least `want` bytes are there, the
// peer closes, or `limit` passes; false on the last two.
bool read_at_least(int fd, std::string& out, size_t want, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[1 << 16];
  while (out.size() < want) {
    if (std::chrono::steady_clock::now() > until) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST_F(FilesThroughService, TwoGibDownloadStreamsWithNothingOnTheHost) {
  constexpr uint64_t kSize = uint64_t{2} << 30;
  const fs::path on_phone = storage() / "Download" / "huge.bin";
  {
    // Sparse on the phone's side, with marks at both ends.
    std::ofstream out(on_phone, std::ios::binary);
    out << "FIRST-BYTES";
    out.seekp(static_cast<std::streamoff>(kSize - 10));
    out << "LAST-BYTES";
  }
  ASSERT_EQ(fs::file_size(on_phone), kSize);
  const fs::path downloads = fs::path(ADBDECK_SOURCE_DIR) / "temp_downloads";
  const uint64_t free_app = free_bytes(ADBDECK_SOURCE_DIR), free_tmp = free_bytes(fs::temp_directory_path());
  const pid_t pid = service_->pid();
  const long long read_before = proc_field(pid, "io", "rchar:");

  RawClient raw(service_->port());
  raw.send("GET /files/download?path=%2Fsdcard%2FDownload%2Fhuge.bin HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(service_->port()) + "\r\nConnection: close\r\n\r\n");
  std::string got;
  ASSERT_TRUE(read_at_least(raw.fd(), got, 64 * 1024, std::chrono::seconds(120))) << got.substr(0, 300);
  size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  std::string head = got.substr(0, head_end);
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 2147483648"), std::string::npos) << head;
  EXPECT_EQ(got.compare(head_end + 4, 11, "FIRST-BYTES"), 0);

  // The first bytes are here while most of the file is still on the
  // device: the service has read only a small part of it so far, and no
  // copy of it is growing anywhere on the host.
  long long read_so_far = proc_field(pid, "io", "rchar:") - read_before;
  EXPECT_LT(read_so_far, 1LL << 30) << "the service read the whole file before answering";
  EXPECT_TRUE(!fs::exists(downloads) || fs::is_empty(downloads));
  // Halfway, the host's disks hold no copy (a copy would take 1 GiB by now).
  uint64_t body = got.size() - head_end - 4;
  std::string rest;
  ASSERT_TRUE(read_at_least(raw.fd(), rest, kSize / 2 - body, std::chrono::seconds(300)));
  EXPECT_GT(free_bytes(ADBDECK_SOURCE_DIR) + (kSize / 4), free_app);
  EXPECT_GT(free_bytes(fs::temp_directory_path()) + (kSize / 4), free_tmp);
  body += rest.size();
  std::string tail = rest.substr(rest.size() > 16 ? rest.size() - 16 : 0);
  rest.clear();
  rest.shrink_to_fit();
  // And the rest, kept only at its end.
  char buf[1 << 16];
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{raw.fd(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::recv(raw.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    body += static_cast<uint64_t>(n);
    tail = (tail + std::string(buf, static_cast<size_t>(n))).substr(tail.size() + static_cast<size_t>(n) > 16 ? tail.size() + static_cast<size_t>(n) - 16 : 0);
  }
  EXPECT_EQ(body, kSize);
  EXPECT_EQ(tail.substr(tail.size() - 10), "LAST-BYTES");
  // All of it passed through a bounded buffer.
  EXPECT_LT(proc_field(pid, "status", "VmHWM:"), 100 * 1024) << "kB";
  fs::remove(on_phone);
}

std::string host_sha256(const std::string& content) {
  testing::Scratch scratch;
  fs::path file = scratch.file("content", content);
  std::string out;
  if (FILE* p = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out.substr(0, 64);
}

// A multipart upload of `content` as "streamed.bin" into /sdcard/Download,
// written by hand so that the test decides when each part leaves.
struct HandUpload {
  std::string head, tail;
  explicit HandUpload(const std::string& name) {
    const std::string boundary = "handmadeboundary";
    head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n/sdcard/Download\r\n--" +
           boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    tail = "\r\n--" + boundary + "--\r\n";
  }
  std::string request(int port, uint64_t content_size) const {
    return "POST /files/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: multipart/form-data; boundary=handmadeboundary\r\nContent-Length: " +
           std::to_string(head.size() + content_size + tail.size()) + "\r\nConnection: close\r\n\r\n" + head;
  }
};

TEST_F(FilesThroughService, UploadGoesIntoTheDeviceWhileTheBodyArrives) {
  const std::string content = random_bytes(24 * 1024 * 1024 + 5);
  const fs::path on_phone = storage() / "Download" / "streamed.bin";
  fs::remove(on_phone);
  HandUpload form("streamed.bin");
  RawClient raw(service_->port());
  const size_t half = content.size() / 2;
  ASSERT_TRUE(raw.send(form.request(service_->port(), content.size()) + content.substr(0, half)));
  // The device has bytes of the file while the rest has not even been sent.
  EXPECT_TRUE(testing::wait_until([&] {
    std::error_code ec;
    return fs::file_size(on_phone, ec) > 0 && !ec;
  }, 3000)) << "nothing reached the device before the body ended";
  ASSERT_TRUE(raw.send(content.substr(half) + form.tail));
  std::string answer = raw.receive(std::chrono::seconds(120));
  EXPECT_EQ(testing::status_of(answer), 200) << answer;
  EXPECT_NE(answer.find("File uploaded: streamed.bin"), std::string::npos) << answer;
  auto sum = phone_->Adb({"shell", "sha256sum /sdcard/Download/streamed.bin"});
  ASSERT_EQ(sum.status, 0) << sum.err;
  EXPECT_EQ(sum.out.substr(0, 64), host_sha256(content));
  fs::remove(on_phone);
}

TEST_F(FilesThroughService, ABrokenOffUploadLeavesNoFileAndNoSuccess) {
  const std::string content = random_bytes(16 * 1024 * 1024);
  const fs::path on_phone = storage() / "Download" / "broken.bin";
  fs::remove(on_phone);
  HandUpload form("broken.bin");
  {
    RawClient raw(service_->port());
    ASSERT_TRUE(raw.send(form.request(service_->port(), content.size()) + content.substr(0, content.size() / 2)));
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(on_phone); }, 3000));
    raw.close();  // the browser goes away mid-body
  }
  // The device drops the partial file once the transfer is broken off.
  EXPECT_TRUE(testing::wait_until([&] { return !fs::exists(on_phone); }, 3000));
  // And nothing lists it as there.
  json listing = get("/files/list?path=" + q("/sdcard/Download"));
  for (const auto& f : listing["files"]) EXPECT_NE(f["name"], "broken.bin");
}

}  // namespace
}  // namespace adbdeck
