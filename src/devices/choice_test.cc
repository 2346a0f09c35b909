// Choosing a request's device, and what the dispatch layer answers when it
// cannot be told.
#include "devices/choice.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "devices/test_fleet.h"
#include "service/dispatch.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

const AdbServer kDesk{"127.0.0.1", 5037}, kLab{"lab-2", 5038};
// One ready and one unauthorized device here, one ready device in the lab listing: three to choose
// from, two of them ready. The tests of an ambiguous choice rest on these counts.
constexpr const char* kDeskListing =
    "List of devices attached\n"
    "R58M1                  device product:panther model:Pixel_7 device:panther transport_id:1\n"
    "0A1B2C                 unauthorized usb:1-2 transport_id:2\n";
constexpr const char* kLabListing =
    "List of devices attached\n"
    "127.0.0.1:40123        device product:sim model:Simulated_Phone device:sim transport_id:3\n";

// An empty cookie adds no header at all, so the default stands for a browser that has never chosen
// a device.
Request request(std::string query, std::string cookie = "") {
  Request req;
  req.method = "GET";
  req.path = "/";
  req.query = std::move(query);
  if (!cookie.empty()) req.headers.push_back({"Cookie", std::move(cookie)});
  return req;
}

// Two scripted servers behind a real Fleet and FleetChooser. The bridges are declared before
// fleet_ and chooser_ because those keep references to them, and members are built in the order of
// declaration.
class Choosing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* s = std::getenv("ANDROID_SERIAL")) saved_serial_ = s;
    // A serial set in the shell that runs the tests would settle the cases meant to be ambiguous.
    unsetenv("ANDROID_SERIAL");
    // The empty serial addresses the server itself rather than a device on it, the same target
    // that Fleet::list_server() asks.
    bridges_.at({kDesk, ""}).answer("devices -l", kDeskListing);
    bridges_.at({kLab, ""}).answer("devices -l", kLabListing);
  }
  void TearDown() override {
    if (saved_serial_) setenv("ANDROID_SERIAL", saved_serial_->c_str(), 1);
  }
  std::optional<std::string> saved_serial_;
  ScriptedFleet bridges_;
  ScriptedBridge plain_;
  Fleet fleet_{bridges_, {kDesk, kLab}};
  FleetChooser chooser_{fleet_, plain_};
  // Computed as the fleet does it for a configured server: from the server's host:port text and
  // the serial as listed.
  const std::string pixel_ = device_id("127.0.0.1:5037", "R58M1");
  const std::string sim_ = device_id("lab-2:5038", "127.0.0.1:40123");
};

// The third case sets both sources to different devices and expects the query's. It also puts
// device= after another parameter and the cookie after another cookie, so neither is found just by
// standing first.
TEST_F(Choosing, QueryThenCookieChooseAmongListedDevices) {
  struct Case {
    std::string query, cookie;
    AdbTarget want;
  } cases[] = {
      {"device=" + pixel_, "", {kDesk, "R58M1"}},
      {"", "adbdeck_device=" + sim_, {kLab, "127.0.0.1:40123"}},
      {"path=/sdcard&device=" + pixel_, "adbdeck_session=x; adbdeck_device=" + sim_, {kDesk, "R58M1"}},
  };
  for (const auto& c : cases) {
    DeviceChoice choice = chooser_.choose(request(c.query, c.cookie), true, false);
    ASSERT_EQ(choice.kind, DeviceChoice::Kind::kDevice) << c.query;
    // Compares addresses: the chooser must hand out the very bridge that belongs to this server
    // and serial, not one that merely behaves alike.
    EXPECT_EQ(choice.bridge, &bridges_.at(c.want)) << c.query << " " << c.cookie;
  }
  EXPECT_EQ(chooser_.choose(request("device=" + pixel_), true, false).name,
            "Pixel 7 (R58M1 on 127.0.0.1:5037)");
}

// With neither query nor cookie, two ready devices leave the choice open.
TEST_F(Choosing, SeveralReadyAndNoChoiceIsAmbiguousWithTheChoices) {
  DeviceChoice choice = chooser_.choose(request(""), true, false);
  EXPECT_EQ(choice.kind, DeviceChoice::Kind::kAmbiguous);
  // The unauthorized device is offered too, so the count is 3 and not the 2 that are ready.
  ASSERT_EQ(choice.devices.size(), 3u);
  EXPECT_EQ(choice.devices[0], nlohmann::json::parse(R"({"id": ")" + pixel_ +
                                                     R"(", "server": "127.0.0.1:5037", "serial": "R58M1",
                                                        "state": "device", "model": "Pixel 7"})"));
  // Index 1 is 0A1B2C, second on the first server. Its listing line has no model word, which
  // becomes null rather than an empty string.
  EXPECT_EQ(choice.devices[1]["model"], nullptr);
  // A route that acts on no device is not held up by it.
  EXPECT_EQ(chooser_.choose(request(""), false, false).kind, DeviceChoice::Kind::kDevice);
}

// Whatever a request says, adb only ever sees a listed device: a value that
// is not the id of one is refused before any command runs with it.
TEST_F(Choosing, HostileValuesNeverReachAdb) {
  // Besides option-like and overlong text, the list has real serials, a real server name, a real
  // id with one letter added, and 16 hex digits that have the form of an id but belong to no
  // listed device.
  const std::string hostile[] = {
      "R58M1", "127.0.0.1:40123", "-s", "--", "-H evil -P 1", "../../etc/passwd", "0123456789abcdef",
      "'; reboot #", "lab-2:5038", pixel_ + "x", std::string(5000, 'a'), "%00",
  };
  for (const auto& value : hostile) {
    std::string q;
    // The unsigned type keeps bytes from 0x80 up from printing as long negative values. Four chars
    // hold '%', two digits and the terminator: '-' becomes "%2D". The value "%00" is sent as
    // "%25%30%30", so it decodes to those three characters and not to a zero byte.
    for (unsigned char c : value) {  // percent-encoded, as a browser sends it
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      q += buf;
    }
    EXPECT_EQ(chooser_.choose(request("device=" + q), true, false).kind, DeviceChoice::Kind::kUnknown)
        << value;
    // The cookie carries the value unencoded, and a ';' within it ends the cookie early. The check
    // therefore leaves the kind of refusal open and rules out only that a device is chosen.
    EXPECT_NE(chooser_.choose(request("", "adbdeck_device=" + value), true, false).kind,
              DeviceChoice::Kind::kDevice)
        << value;
  }
  // Commands are recorded as server|serial|command, so the ending "||devices -l" proves both that
  // no serial was named and that nothing but a listing ran.
  for (const auto& command : bridges_.commands()) EXPECT_TRUE(command.ends_with("||devices -l")) << command;
}

// The first choice makes a listing, which records the pixel in the fleet's memory. The second
// listing is empty, yet the id still resolves, because remembered devices are not erased when they
// leave the listing.
TEST_F(Choosing, AGoneDeviceKeepsItsBridgeAndName) {
  chooser_.choose(request(""), true, false);  // lists the pixel
  bridges_.at({kDesk, ""}).answer("devices -l", "List of devices attached\n");
  // Listing directly matters here: recent() could still return the listing made a moment ago, with
  // the pixel in it.
  fleet_.list();
  DeviceChoice choice = chooser_.choose(request("device=" + pixel_), true, false);
  ASSERT_EQ(choice.kind, DeviceChoice::Kind::kDevice);
  EXPECT_EQ(choice.bridge, &bridges_.at({kDesk, "R58M1"}));
  EXPECT_EQ(choice.name, "Pixel 7 (R58M1 on 127.0.0.1:5037)");
}

// The same request is ambiguous without the variable. Its serial matches the lab's device, so the
// choice must lead to that server as well as to that serial.
TEST_F(Choosing, AndroidSerialStillPicksTheDefault) {
  setenv("ANDROID_SERIAL", "127.0.0.1:40123", 1);
  DeviceChoice choice = chooser_.choose(request(""), true, false);
  ASSERT_EQ(choice.kind, DeviceChoice::Kind::kDevice);
  EXPECT_EQ(choice.bridge, &bridges_.at({kLab, "127.0.0.1:40123"}));
}

// One device on adb's default server: plain adb, exactly as without a fleet.
TEST(ChoosingOnTheDefaultServer, ALoneDeviceRunsPlainAdbAndAnotherOneNamesIt) {
  ScriptedFleet bridges;
  ScriptedBridge plain;
  Fleet fleet(bridges, {}, "localhost:5037");
  FleetChooser chooser(fleet, plain);
  // The value is copied before the variable is unset, since the pointer from getenv may not stay
  // valid after that. Later `outer` serves only to tell whether there was a value.
  const char* outer = std::getenv("ANDROID_SERIAL");
  std::string saved = outer ? outer : "";
  unsetenv("ANDROID_SERIAL");
  // No device, one ready device and one unauthorized device all lead to the plain bridge, so adb
  // itself reports what is wrong in the first and last case.
  for (const char* listing : {"List of devices attached\n", "List of devices attached\nR58M1\tdevice\n",
                              "List of devices attached\nR58M1\tunauthorized\n"}) {
    bridges.at({}).answer("devices -l", listing);
    // Replaces the recent listing, which would otherwise be reused for up to a second and hide the
    // new answer from the chooser.
    fleet.list();
    EXPECT_EQ(chooser.choose(request(""), true, false).bridge, &plain) << listing;
  }
  // A second, unauthorized device would make plain adb refuse: the ready one
  // is named.
  bridges.at({}).answer("devices -l", "List of devices attached\nR58M1\tdevice\nX9\tunauthorized\n");
  fleet.list();
  // The target has a serial but no server address: the device is named while the server stays
  // adb's default.
  EXPECT_EQ(chooser.choose(request(""), true, false).bridge, &bridges.at({std::nullopt, "R58M1"}));
  if (outer) setenv("ANDROID_SERIAL", saved.c_str(), 1);
}

// The dispatch layer: handlers get the chosen device's bridge; without a
// choice among several, JSON routes answer 409 and pages the picker.
TEST_F(Choosing, DispatchHandsTheChosenBridgeOrAnswersForTheRoute) {
  // Uses the templates of the source tree, so the checks on page text below depend on their real
  // wording.
  Pages pages(std::filesystem::path(ADBDECK_SOURCE_DIR) / "templates");
  Logger log("adbdeck", LogLevel::kInfo, [](const std::string&) {});
  JobRegistry jobs;
  // The context starts with plain_ as its bridge. A handler that sees another one got it from the
  // dispatch layer's use of the chooser.
  Context ctx{plain_, pages, log, jobs, &chooser_};
  DeviceBridge* seen = nullptr;
  // Keeps the address of the bridge the handler was given, to be compared with the expected
  // device's.
  Route json{"/x", {"GET"}, "x", [&](const Request&, Response& res, Context& c) {
               seen = &c.bridge;
               send_json(res, {{"ok", true}});
             }};
  Route page{"/p", {"GET"}, "p", [&](const Request&, Response& res, Context& c) {
               if (!c.bridge.is_device_connected()) return send_device_missing(res, c);
               send_page(res, c, "error.html", text_object({{"message", "fine"}}));
             },
             OnFailure::kPlainTextError, Answers::kPage};

  Response res;
  dispatch(json, request("device=" + sim_), res, ctx);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(seen, &bridges_.at({kLab, "127.0.0.1:40123"}));

  // The response is emptied before each dispatch, so that no status or body of the previous one
  // can satisfy a check.
  res = {};
  dispatch(json, request(""), res, ctx);
  EXPECT_EQ(res.status, 409);
  auto body = nlohmann::json::parse(res.body);
  EXPECT_EQ(body["error"], "Several devices are attached: choose one");
  EXPECT_EQ(body["devices"].size(), 3u);

  res = {};
  dispatch(page, request(""), res, ctx);
  EXPECT_EQ(res.status, 409);
  EXPECT_NE(res.body.find("Several devices are attached: choose one"), std::string::npos);
  // The unauthorized device appears without a model, as serial and server alone.
  for (const char* shown : {"Pixel 7 (R58M1 on 127.0.0.1:5037)", "0A1B2C on 127.0.0.1:5037", "/devices/choose"})
    EXPECT_NE(res.body.find(shown), std::string::npos) << shown;
  EXPECT_NE(res.body.find("value=\"" + pixel_ + "\""), std::string::npos);

  // The chosen device is gone: the device-missing page says which one.
  bridges_.at({kDesk, "R58M1"}).set_connected(false);
  res = {};
  dispatch(page, request("device=" + pixel_), res, ctx);
  // The choice itself succeeds, because the pixel is still listed. It is the handler that finds
  // the bridge disconnected and sends the page, with status 200.
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("No device connected or unauthorized: Pixel 7 (R58M1 on 127.0.0.1:5037)"),
            std::string::npos);
  // The navigation's picker marks the chosen device.
  EXPECT_NE(res.body.find("value=\"" + pixel_ + "\" selected"), std::string::npos);
}

}  // namespace
}  // namespace adbdeck
