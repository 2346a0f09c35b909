// Several simulated phones behind two adb servers, through the service
// executable and the real adb: the fleet's listing, choosing a phone by
// query and by cookie, and what happens without a choice, with hostile
// choices, with servers that are down or silent, and with a phone unplugged
// in the middle of a scan.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim_phone.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace adbdeck {
namespace {

using nlohmann::json;

std::unique_ptr<simdevice::SimPhone> start_phone(const std::string& profile, int join_port = 0) {
  return testing::start_phone(testing::phone_profile(profile), {}, join_port);
}

std::string server_of(const simdevice::SimPhone& phone) {
  return "127.0.0.1:" + std::to_string(phone.adb_port());
}

// A loopback port that accepts connections and never says a word: an adb
// server that hangs.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("SilentServer: cannot listen");
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class SeveralPhones : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!simdevice::SimPhone::MissingTools().empty()) return;
    unsetenv("ANDROID_SERIAL");  // the service's children inherit it
    try {
      desk_ = start_phone("default").release();
      pixel_ = start_phone("demo", desk_->adb_port()).release();
      lab_ = start_phone("minimal").release();
      service_ = new testing::ServiceProcess(
          {}, "", {"--adb-server", server_of(*desk_), "--adb-server", server_of(*lab_)});
    } catch (...) {
      TearDownTestSuite();  // what did start stops again
      throw;
    }
  }
  static void TearDownTestSuite() {
    delete service_;
    delete pixel_;  // leaves the desk's server before the desk phone stops it
    delete desk_;
    delete lab_;
    service_ = nullptr;
    desk_ = pixel_ = lab_ = nullptr;
  }
  void SetUp() override {
    SIMPHONE_SKIP_IF_UNAVAILABLE();
    ASSERT_NE(service_, nullptr) << "the phones or the service did not start";
  }

  static json devices() {
    auto r = service_->client().Get("/devices/list");
    if (!r || r->status != 200) throw std::runtime_error("/devices/list failed");
    return json::parse(r->body);
  }
  // The phone's entry in the listing; asked again (a bounded number of
  // times) while the phone is missing or not yet in `state`, as a busy
  // machine may keep a server past its listing limit now and then.
  static json device(const simdevice::SimPhone& phone, const std::string& state = "") {
    json found = nullptr;
    for (int attempt = 0; attempt < 10; ++attempt) {
      json list = devices();
      for (const auto& d : list["devices"])
        if (d["serial"] == phone.serial() && d["server"] == server_of(phone)) found = d;
      if (!found.is_null() && (state.empty() || found["state"] == state)) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return found;
  }
  static std::string id_of(const simdevice::SimPhone& phone) { return device(phone)["id"]; }

  static inline simdevice::SimPhone *desk_ = nullptr, *pixel_ = nullptr, *lab_ = nullptr;
  static inline testing::ServiceProcess* service_ = nullptr;
};

TEST_F(SeveralPhones, ListsEveryPhoneOfBothServersWithItsSummary) {
  json list = devices();
  EXPECT_EQ(list["servers"], json::parse(R"([{"server": ")" + server_of(*desk_) +
                                         R"(", "error": null}, {"server": ")" + server_of(*lab_) +
                                         R"(", "error": null}])"));
  struct Want {
    simdevice::SimPhone* phone;
    const char* model;
    const char* version;
  } want[] = {{desk_, "Simulated Phone", "13"}, {pixel_, "Pixel 7", "14"}, {lab_, "Minimal Phone", nullptr}};
  for (const auto& w : want) {
    json d = device(*w.phone);
    ASSERT_FALSE(d.is_null()) << w.model << " (" << w.phone->serial() << " on " << server_of(*w.phone)
                              << ") is not listed: " << list.dump();
    EXPECT_EQ(d["state"], "device");
    EXPECT_EQ(d["model"], w.model);
    if (w.version) {
      EXPECT_EQ(d["android_version"], w.version);
    }
    EXPECT_TRUE(d["battery_level"].is_number()) << d.dump();
    EXPECT_EQ(d["id"].get<std::string>().size(), 16u);
  }
}

TEST_F(SeveralPhones, ListsPhonesThatAreNotReadyWithoutTheirFigures) {
  for (const char* state : {"unauthorized", "offline"}) {
    lab_->Restart({"--fault", state});
    json d = device(*lab_, state);
    EXPECT_EQ(d["state"], state);
    for (const char* member : {"model", "android_version", "battery_level"})
      EXPECT_TRUE(d[member].is_null()) << state << " " << member;
    EXPECT_EQ(device(*desk_, "device")["state"], "device");
  }
  lab_->Restart({});
  EXPECT_EQ(device(*lab_, "device")["state"], "device");
}

// Each phone has its own model: the dashboard shows whose it is.
TEST_F(SeveralPhones, QueryAndCookieReachTheChosenPhone) {
  auto http = service_->client();
  struct Case {
    std::string query, cookie;
    const char* model;
  } cases[] = {
      {"?device=" + id_of(*pixel_), "", "Pixel 7"},
      {"?device=" + id_of(*lab_), "", "Minimal Phone"},
      {"", "adbdeck_device=" + id_of(*desk_), "Simulated Phone"},
      // The URL wins over the cookie.
      {"?device=" + id_of(*pixel_), "adbdeck_device=" + id_of(*lab_), "Pixel 7"},
  };
  for (const auto& c : cases) {
    httplib::Headers headers = {{"Accept", "text/html"}};
    if (!c.cookie.empty()) headers.emplace("Cookie", c.cookie);
    auto r = http.Get("/" + c.query, headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << c.query << c.cookie;
    EXPECT_NE(r->body.find(std::string("id=\"fact-model\">") + c.model + "<"), std::string::npos)
        << c.query << " " << c.cookie;
  }
  // The picker's form keeps the choice in a cookie and goes back.
  auto r = http.Post("/devices/choose", "device=" + id_of(*lab_) + "&next=%2Fapp_manager",
                     "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/app_manager");
  EXPECT_EQ(r->get_header_value("Set-Cookie").rfind("adbdeck_device=" + id_of(*lab_) + ";", 0), 0u);
}

TEST_F(SeveralPhones, WithoutAChoiceJsonAnswers409AndPagesThePicker) {
  auto http = service_->client();
  auto r = http.Get("/system/battery");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  json body = json::parse(r->body);
  EXPECT_EQ(body["error"], "Several devices are attached: choose one");
  EXPECT_EQ(body["devices"].size(), 3u);
  r = http.Get("/app_manager", {{"Accept", "text/html"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  for (auto* phone : {desk_, pixel_, lab_})
    EXPECT_NE(r->body.find("value=\"" + id_of(*phone) + "\""), std::string::npos);
  EXPECT_NE(r->body.find("action=\"/devices/choose\""), std::string::npos);
}

TEST_F(SeveralPhones, HostileDeviceValuesNeverReachAdb) {
  auto http = service_->client();
  const std::string hostile[] = {
      pixel_->serial(), "127.0.0.1%3A5037", "-s", "--help", "-H%20evil", "..%2F..%2Fetc",
      "0123456789abcdef", "%27%3B%20reboot", std::string(4000, 'x'), id_of(*pixel_) + "0",
  };
  // After id_of: the listing's summaries run commands on every phone.
  for (auto* phone : {desk_, pixel_, lab_}) phone->ClearRecord();
  for (const auto& value : hostile) {
    for (const char* path : {"/system/battery", "/network/network_connections"}) {
      auto r = http.Get(std::string(path) + "?device=" + value);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 409) << path << " " << value.substr(0, 40);
    }
    auto r = http.Get("/system/battery", {{"Cookie", "adbdeck_device=" + value}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409) << value.substr(0, 40);
  }
  for (auto* phone : {desk_, pixel_, lab_}) EXPECT_TRUE(phone->RecordedCommands().empty());
}

TEST_F(SeveralPhones, AStoppedAndASilentServerGetTheirErrorsBesideTheOthers) {
  SilentServer silent;
  const int stopped = testing::free_port();  // nothing listens there
  testing::ServiceProcess service({}, "",
                                  {"--adb-server", server_of(*desk_), "--adb-server",
                                   "127.0.0.1:" + std::to_string(stopped), "--adb-server",
                                   "127.0.0.1:" + std::to_string(silent.port())});
  auto r = service.client().Get("/devices/list");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  json list = json::parse(r->body);
  ASSERT_EQ(list["servers"].size(), 3u);
  EXPECT_TRUE(list["servers"][0]["error"].is_null());
  EXPECT_TRUE(list["servers"][1]["error"].is_string()) << list.dump();
  EXPECT_EQ(list["servers"][2]["error"], "No answer within 5 s");
  std::set<std::string> models;
  for (const auto& d : list["devices"]) models.insert(d["model"].is_string() ? d["model"].get<std::string>() : "");
  EXPECT_EQ(models, (std::set<std::string>{"Simulated Phone", "Pixel 7"}));
}

// One checkup at a time per phone, not per service: a second phone's
// checkup starts beside the first, a second on the same phone is refused.
TEST_F(SeveralPhones, ACheckupRunsOnEachPhoneOnceAtATime) {
  auto http = service_->client();
  auto start = [&](const simdevice::SimPhone& phone) {
    return http.Post("/checkup/start?device=" + id_of(phone), "", "text/plain");
  };
  auto desk = start(*desk_);
  ASSERT_TRUE(desk);
  ASSERT_EQ(desk->status, 200) << desk->body;
  const std::string desk_job = json::parse(desk->body)["id"];
  auto lab = start(*lab_);
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->status, 200) << lab->body;
  auto again = start(*desk_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409) << again->body;
  EXPECT_EQ(json::parse(again->body)["id"], desk_job);
  for (const auto* answer : {&desk, &lab}) {
    if ((*answer)->status != 200) continue;
    const std::string id = json::parse((*answer)->body)["id"];
    http.Post("/checkup/cancel", "id=" + id, "application/x-www-form-urlencoded");
    // Ended before the next test counts the phones' commands.
    for (int i = 0; i < 300; ++i) {  // at most 30 s
      auto s = http.Get("/checkup/status?id=" + id);
      if (!s || s->status != 200 || json::parse(s->body)["state"] != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

TEST_F(SeveralPhones, APhoneUnpluggedMidScanFailsItsScanAlone) {
  auto phone = start_phone("minimal", lab_->adb_port());
  // A large file without blocks keeps sha256sum busy at no cost in space.
  auto storage = phone->Adb({"shell", "readlink -f /storage/emulated/0"}).out;
  storage.erase(storage.find_last_not_of("\r\n") + 1);
  fs::path big = fs::path(phone->root()) / storage.substr(1) / "huge.bin";
  std::ofstream(big).close();
  fs::resize_file(big, uintmax_t{64} << 30);

  auto http = service_->client();
  std::string id_query = "?device=" + id_of(*phone);
  auto r = http.Post("/scan/start" + id_query, "", "text/plain");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::string job = json::parse(r->body)["id"];
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (auto* other : {desk_, pixel_, lab_}) other->ClearRecord();
  phone->Stop();  // unplugged: gone from its server

  json status;
  for (int i = 0; i < 600; ++i) {  // at most 60 s
    // The status is the job's, whichever device is chosen (none is here).
    auto s = http.Get("/scan/status?id=" + job);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->status, 200) << s->body;
    status = json::parse(s->body);
    if (status["state"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // It ended, and not with a verdict on a phone it could no longer read.
  EXPECT_NE(status["state"], "running") << status.dump();
  EXPECT_NE(status["result"].value("status", 0), 200) << status.dump();
  // No other phone took over the scan.
  for (auto* other : {desk_, pixel_, lab_})
    for (const auto& command : other->RecordedCommands())
      EXPECT_EQ(command.find("sha256sum"), std::string::npos) << command;
}

}  // namespace
}  // namespace adbdeck
