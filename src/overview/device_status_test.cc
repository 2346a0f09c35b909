/*
 * Sends HTTP requests for the status routes to a test server whose scripted bridge returns canned
 * command outputs, and compares the JSON that comes back. The last test calls presence_json
 * directly, with no server. GoogleTest builds a new fixture for each test, so scripted answers and
 * recorded calls do not carry over between them.
 */
#include "overview/device_status.h"

#include <gtest/gtest.h>

#include "overview/dashboard.h"
#include "service/http_io.h"
#include "service/test_server.h"

namespace adbdeck {
namespace {

const std::filesystem::path kAppDir = ADBDECK_SOURCE_DIR;

class DeviceStatusRoutes : public ::testing::Test {
 protected:
  // Declared before http, which is made from it: members are initialised in declaration order.
  TestServer server{dashboard_routes(), kAppDir};
  httplib::Client http = server.client();
};

TEST_F(DeviceStatusRoutes, BatteryAnswersTheReportAndItsFigures) {
  server.bridge.answer(kBatteryReportCommand,
                       "Current Battery Service state:\n  USB powered: true\n  status: 2\n  level: 41\n"
                       "  temperature: 287\n");
  auto r = http.Get("/system/battery");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  Json body = Json::parse(r->body);
  EXPECT_EQ(body["raw"], "Current Battery Service state:\n  USB powered: true\n  status: 2\n  level: 41\n"
                         "  temperature: 287\n");
  EXPECT_EQ(body["report"]["level"], 41);
  EXPECT_EQ(body["report"]["status"], "charging");
  // The phone prints tenths of a degree, so 287 must come out as 28.7.
  EXPECT_DOUBLE_EQ(body["report"]["temperature_c"].get<double>(), 28.7);
  // The scripted output has no health line, so no figure may be made up for it.
  EXPECT_EQ(body["report"]["health"], nullptr);
  EXPECT_EQ(body["report"]["powered_by"], Json::array({"USB"}));
}

TEST_F(DeviceStatusRoutes, FailedCommandsAreShownAsTheirTextNotAsFigures) {
  server.bridge.answer(kBatteryReportCommand, CommandResult{"Error: Command timed out", true});
  server.bridge.answer(kKernelMemoryCommand, CommandResult{"Error: closed\n", true});
  Json battery = Json::parse(http.Get("/system/battery")->body);
  // Comparing the whole object also proves that no other key slips in beside the error text.
  EXPECT_EQ(battery, (Json{{"raw", "Error: Command timed out"}, {"report", nullptr}}));
  EXPECT_EQ(Json::parse(http.Get("/system/meminfo")->body), (Json{{"mem_info", "Error: closed\n"}}));
}

TEST_F(DeviceStatusRoutes, MeminfoKeepsTheCountersAsPrinted) {
  server.bridge.answer(kKernelMemoryCommand, "MemTotal:        5727384 kB\nMemAvailable:    2201436 kB\n");
  auto r = http.Get("/system/meminfo");
  ASSERT_TRUE(r);
  // The run of blanks between name and number must survive, since the text is passed on unparsed.
  EXPECT_EQ(Json::parse(r->body), (Json{{"mem_info", "MemTotal:        5727384 kB\nMemAvailable:    2201436 kB\n"}}));
}

TEST_F(DeviceStatusRoutes, WithoutADevicePresenceSaysSoAndTheOthersAnswerTheDeviceMissingPage) {
  server.bridge.set_connected(false);
  auto presence = http.Get("/system/device_presence");
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->status, 200);
  EXPECT_EQ(Json::parse(presence->body)["connected"], false);
  for (auto path : {"/system/battery", "/system/meminfo"}) {
    auto r = http.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_NE(r->body.find(kDeviceMissingMessage), std::string::npos) << path;
  }
  // Only presence tests: no device command ran.
  EXPECT_EQ(server.bridge.calls(), (std::vector<std::string>{"devices", "devices", "devices"}));
}

TEST(PresenceJson, NamesTheSerialOnlyWhenOneIsSet) {
  // The key stays in the object with a JSON null, so a reader can tell "no serial" without testing
  // for a missing key.
  EXPECT_EQ(presence_json(false, nullptr), (Json{{"connected", false}, {"android_serial", nullptr}}));
  EXPECT_EQ(presence_json(false, ""), (Json{{"connected", false}, {"android_serial", nullptr}}));
  EXPECT_EQ(presence_json(true, "R58N12ABCDE"), (Json{{"connected", true}, {"android_serial", "R58N12ABCDE"}}));
}

}  // namespace
}  // namespace adbdeck
