// The security checkup through the service executable, the real adb and the
// simulated phone: the demo phone's planted stalkerware case is found, a
// clean phone shows nothing alarming, and the device work stays batched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim_phone.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace adbdeck {
namespace {

using nlohmann::json;
const fs::path kSource = ADBDECK_SOURCE_DIR;
const fs::path kDemo = kSource / "simdevice/profiles/demo";
const fs::path kDemoBundle = kDemo / "indicators/demo.stix2";

// A working folder of its own for the service (it writes reports/ there):
// the demo's lists, and its indicator bundle where the service reads them.
class WorkFolder {
 public:
  WorkFolder() {
    fs::copy(kDemo / "malware", dir() / "malware", fs::copy_options::recursive);
    fs::create_directories(dir() / "malware/indicators");
    if (fs::exists(kDemoBundle)) fs::copy_file(kDemoBundle, dir() / "malware/indicators/demo.stix2");
  }
  const fs::path& dir() const { return scratch_.dir(); }

 private:
  testing::Scratch scratch_{"adbdeck-checkup"};
};

std::unique_ptr<simdevice::SimPhone> start_phone(const fs::path& profile) {
  return testing::start_phone(profile.string());
}

json run_checkup(testing::ServiceProcess& service) {
  auto http = service.client();
  auto r = http.Post("/checkup/start", "", "text/plain");
  if (!r || r->status != 200) throw std::runtime_error("start: " + (r ? r->body : std::string("no answer")));
  const std::string id = json::parse(r->body)["id"];
  // Bounded: the demo phone's storage scan takes seconds.
  for (int i = 0; i < 1200; ++i) {
    auto s = http.Get("/checkup/status?id=" + id);
    if (!s) throw std::runtime_error("no status");
    json status = json::parse(s->body);
    if (status["state"] != "running") return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("the checkup did not end within 2 minutes");
}

std::vector<json> findings_of(const json& status, const std::string& check) {
  std::vector<json> out;
  for (const auto& f : status["findings"])
    if (f["check"] == check) out.push_back(f);
  return out;
}

const json& check_of(const json& status, const std::string& check) {
  for (const auto& c : status["checks"])
    if (c["check"] == check) return c;
  throw std::runtime_error("no check " + check);
}

class CheckupThroughTheService : public ::testing::Test {
 protected:
  void SetUp() override { SIMPHONE_SKIP_IF_UNAVAILABLE(); }
};

TEST_F(CheckupThroughTheService, FindsThePlantedStalkerwareInFewAdbStarts) {
  if (!fs::exists(kDemoBundle))
    GTEST_SKIP() << "the demo phone has no indicator bundle yet (" << kDemoBundle << ")";
  auto phone = start_phone(kDemo);
  WorkFolder work;
  testing::ServiceProcess service(phone->Env(), work.dir().string());
  phone->ClearRecord();
  json status = run_checkup(service);
  ASSERT_EQ(status["state"], "done") << status.dump(1);

  // The planted app: named by the bundle, and every hold it has on the phone.
  auto apps = findings_of(status, "app_indicators");
  ASSERT_FALSE(apps.empty()) << status.dump(1);
  EXPECT_EQ(apps[0]["severity"], "critical");
  const std::string title = apps[0]["title"];
  const std::string planted = title.substr(title.find(": ") + 2, title.find(' ', title.find(": ") + 2) - title.find(": ") - 2);
  for (const char* check : {"accessibility", "notification_listeners", "device_admins", "sideloaded"}) {
    bool named = false;
    for (const auto& f : findings_of(status, check))
      named = named || f["title"].get<std::string>().find(planted) != std::string::npos;
    EXPECT_TRUE(named) << check << " does not name " << planted << "\n" << status.dump(1);
  }
  EXPECT_GE(status["summary"]["critical"].get<int>(), 1);

  // Everything but the storage scan (its count and its digests) in at most
  // 15 adb starts.
  size_t starts = 0;
  for (const std::string& line : phone->RecordedCommands())
    if (line.find("sha256sum") == std::string::npos && line.find("stat -c %s") == std::string::npos) ++starts;
  EXPECT_LE(starts, 15u);

  // The report was kept.
  const std::string name = status["report_name"];
  EXPECT_TRUE(fs::exists(work.dir() / "reports" / (name + ".html")));
}

TEST_F(CheckupThroughTheService, CleanPhoneShowsNothingAlarming) {
  auto phone = start_phone(kSource / "simdevice/profiles/minimal");
  WorkFolder work;
  testing::ServiceProcess service(phone->Env(), work.dir().string());
  json status = run_checkup(service);
  ASSERT_EQ(status["state"], "done") << status.dump(1);
  for (const auto& f : status["findings"]) {
    // The phone carries the EICAR test file, which every digest list names:
    // finding it is the scan working, not an alarm about the phone.
    const bool eicar = f["check"] == "storage_digests" &&
                       f["title"].get<std::string>().find("eicar.com") != std::string::npos;
    EXPECT_TRUE(eicar || f["severity"] == "low" || f["severity"] == "info" || f["check"] == "security_patch")
        << f.dump(1);
  }
  if (fs::exists(kDemoBundle)) {
    EXPECT_TRUE(check_of(status, "app_indicators")["ran"]) << status.dump(1);
    EXPECT_EQ(check_of(status, "app_indicators")["note"], "nothing found");
  }
  EXPECT_TRUE(check_of(status, "storage_digests")["ran"]) << status.dump(1);
}

}  // namespace
}  // namespace adbdeck
