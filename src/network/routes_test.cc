/*
 * Drives the network routes over HTTP against a test server whose bridge gives canned answers and
 * records the commands sent to it. The tests look at both sides: the status and body a client
 * gets, and which device commands ran, how often and in what order. The address list is a real
 * file in a scratch folder, so a test chooses between a missing and a present list by calling
 * write_list.
 */
#include "network/routes.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "device_bridge/root_command.h"
#include "service/http_io.h"
#include "service/test_server.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

using testing::Scratch;

const std::filesystem::path kAppDir = ADBDECK_SOURCE_DIR;
using nlohmann::json;

// Two remote peers, one of them IPv4-mapped, and two wildcard rows. Port 80 appears as a local
// port and as the start of 8080, which the port filter test relies on.
constexpr const char* kListing =
    "Netid State  Recv-Q Send-Q       Local Address:Port        Peer Address:Port Process\n"
    "udp   UNCONN 0      0                  0.0.0.0:5353             0.0.0.0:*\n"
    "tcp   ESTAB  0      0              10.0.2.15:41234      185.220.101.4:443\n"
    "tcp   ESTAB  0      0     [::ffff:10.0.2.15]:50110 [::ffff:45.9.148.3]:8080\n"
    "tcp   LISTEN 0      50                     *:80                    *:*\n";

// Sets up canned answers for the three captures and an empty malware folder. A test replaces an
// answer by giving the same command again before its request. The list starts out missing, since
// the constructor makes the folder but no file.
class NetworkRoutes : public ::testing::Test {
 protected:
  NetworkRoutes() {
    lists->folder = scratch.dir();
    std::filesystem::create_directories(scratch.dir() / "malware");
    server.bridge.answer("shell ss -tuna", kListing);
    server.bridge.answer("shell ip addr show", "1: lo: <LOOPBACK,UP> mtu 65536 state UNKNOWN\n    inet 127.0.0.1/8 scope host lo\n");
    server.bridge.answer("shell ip route show", "10.0.2.0/24 dev wlan0 proto kernel scope link src 10.0.2.15\n");
  }
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // next request. Binary mode keeps the line breaks as given.
  void write_list(const std::string& text) {
    std::ofstream(scratch.dir() / "malware/malicious_ips.txt", std::ios::binary) << text;
  }
  size_t calls_of(const std::string& command) {
    auto calls = server.bridge.calls();
    return std::count(calls.begin(), calls.end(), command);
  }

  // Declaration order matters: server is built from lists and http from server, and destruction
  // runs in reverse, so the client goes before the server and the server before the folder.
  Scratch scratch;
  std::shared_ptr<ThreatListFiles> lists = std::make_shared<ThreatListFiles>();
  TestServer server{network_routes(lists), kAppDir};
  httplib::Client http = server.client();
};

TEST_F(NetworkRoutes, PageWithoutDeviceRunsNothingElse) {
  server.bridge.set_connected(false);
  auto r = http.Get("/network");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find(kDeviceMissingMessage), std::string::npos);
  // devices is the connection check; with no device the page stops there.
  EXPECT_EQ(server.bridge.calls(), std::vector<std::string>{"devices"});
}

TEST_F(NetworkRoutes, PageShowsCapturesEscapedAndMarksListedPeersOfTheSameListing) {
  write_list("# test list\n185.220.101.4\n45.9.148.3\n");
  server.bridge.answer("shell ip route show", "<img src=x onerror=alert(1)> & more\n");
  auto r = http.Get("/network");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Device output must arrive as text, with angle brackets and ampersands as entities; the next
  // check makes sure that no raw tag appears beside them.
  EXPECT_NE(r->body.find("&lt;img src=x onerror=alert(1)&gt; &amp; more"), std::string::npos);
  EXPECT_EQ(r->body.find("<img src=x"), std::string::npos);
  // Both listed peers, the mapped one by its IPv4 entry.
  EXPECT_NE(r->body.find("data-remote-ip=\"185.220.101.4\""), std::string::npos);
  EXPECT_NE(r->body.find("data-remote-ip=\"45.9.148.3\""), std::string::npos);
  EXPECT_NE(r->body.find("data-count=\"2\""), std::string::npos);
  // One run serves both the table and the matches.
  EXPECT_EQ(calls_of("shell ss -tuna"), 1u);
}

TEST_F(NetworkRoutes, PageSaysWhenTheAddressListIsMissing) {
  auto r = http.Get("/network");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("Malicious IPs file not found"), std::string::npos);
}

TEST_F(NetworkRoutes, CapturesCarryFailureTextsAsOutput) {
  // The failed flag is set, yet the route answers 200 with the text as output and a null error.
  server.bridge.answer("shell ip addr show", CommandResult{"Error: adb: no devices/emulators found\n", true});
  auto r = http.Get("/network/network_interfaces");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body),
            json({{"output", "Error: adb: no devices/emulators found\n"}, {"error", nullptr}}));
  r = http.Get("/network/network_connections");
  EXPECT_EQ(json::parse(r->body)["output"], kListing);
  r = http.Get("/network/routing_table");
  EXPECT_EQ(json::parse(r->body)["error"], nullptr);
}

TEST_F(NetworkRoutes, PortFilterRefusesAMissingPortAndKeepsLinesAsListed) {
  for (const char* body : {"", "port="}) {
    auto r = http.Post("/network/network_connections_port", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body)["error"], "Port is required");
  }
  EXPECT_EQ(calls_of("shell ss -tuna"), 0u);
  auto r = http.Post("/network/network_connections_port", "port=80", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto lines = json::parse(r->body)["connections"];
  ASSERT_EQ(lines.size(), 2u);  // :8080 begins with :80
  EXPECT_EQ(lines[0], "tcp   ESTAB  0      0     [::ffff:10.0.2.15]:50110 [::ffff:45.9.148.3]:8080");
  EXPECT_EQ(lines[1], "tcp   LISTEN 0      50                     *:80                    *:*");
}

// Bodies that do not give a JSON object, here form text and [1], end in 500; objects with a
// missing or unusable field end in 400. A host name, a CIDR range, port 70000 and a service name
// are all refused.
TEST_F(NetworkRoutes, BlockRefusalsRunNothing) {
  struct Case {
    const char* body;
    const char* type;
    int status;
    const char* error;  // nullptr: any message
  } cases[] = {
      {"ip=1.2.3.4", "application/x-www-form-urlencoded", 500, nullptr},
      {"[1]", "application/json", 500, nullptr},
      {"{}", "application/json", 400, "IP address is required"},
      {R"({"ip": ""})", "application/json", 400, "IP address is required"},
      {R"({"ip": "evil.example"})", "application/json", 400, nullptr},
      {R"({"ip": "10.0.0.0/8"})", "application/json", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": 70000})", "application/json", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": "https"})", "application/json", 400, nullptr},
  };
  for (const auto& c : cases) {
    auto r = http.Post("/network/block_connection", c.body, c.type);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, c.status) << c.body;
    auto body = json::parse(r->body);
    EXPECT_EQ(body["success"], false) << c.body;
    if (c.error) {
      EXPECT_EQ(body["error"], c.error) << c.body;
    }
  }
  // The log spans every request of the loop, so no refusal reached even the root probe.
  EXPECT_TRUE(server.bridge.calls().empty());
}

TEST_F(NetworkRoutes, BlockOnARootedDeviceSendsBothRules) {
  // The iptables commands have no answer of their own; this empty, successful result serves for
  // them.
  server.bridge.otherwise({"", false});
  // A root manager's su: the rules go through su -c.
  server.bridge.answer(kRootProbeCommand, "2000\n27.0:MAGISKSU\nsu=0\n");
  auto r = http.Post("/network/block_connection", R"({"ip": "185.220.101.4", "port": 443})",
                     "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto body = json::parse(r->body);
  EXPECT_EQ(body["success"], true);
  EXPECT_EQ(body["message"], "Blocked connections to 185.220.101.4 on port 443");
  auto calls = server.bridge.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], kRootProbeCommand);
  // Each '\'' closes the outer quote, adds a literal quote and opens it again, so the address is
  // still quoted in the shell that su starts.
  EXPECT_EQ(calls[1], "shell su -c 'iptables -A INPUT -s '\\''185.220.101.4'\\'' -j DROP'");
  // The port limits this second rule, not the INPUT rule checked above.
  EXPECT_NE(calls[2].find("--dport"), std::string::npos);
}

TEST_F(NetworkRoutes, BlockRefusedByTheDeviceSaysSoAndStopsThere) {
  // The phone offers the shell no su: nothing is sent as root.
  server.bridge.answer(kRootProbeCommand, "2000\n/system/bin/sh: su: inaccessible or not found\nsu=127\n");
  // The port is a string here and a number in the test above; both get as far as the probe.
  auto r = http.Post("/network/block_connection", R"({"ip": "185.220.101.4", "port": "443"})",
                     "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  auto body = json::parse(r->body);
  EXPECT_EQ(body["success"], false);
  EXPECT_NE(body["command_output"].get<std::string>().find("/system/bin/sh: su: inaccessible or not found"),
            std::string::npos)
      << body.dump();
  // Just the probe ran; no iptables command followed.
  EXPECT_EQ(server.bridge.calls().size(), 1u);
}

TEST_F(NetworkRoutes, AddressListRoute) {
  auto r = http.Get("/network/malicious_ip_list");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(json::parse(r->body)["error"], "Malicious IPs file not found");
  // The file appears between two requests and the next one sees it, so a miss is not remembered.
  write_list("# header\n1.2.3.4\n  # indented\n1.2.3.4\n\n2001:db8::1\n");
  r = http.Get("/network/malicious_ip_list");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["ips"], json({"1.2.3.4", "# indented", "1.2.3.4", "2001:db8::1"}));
  EXPECT_TRUE(server.bridge.calls().empty());
}

TEST_F(NetworkRoutes, MaliciousConnectionsRouteAnswers200InEitherShape) {
  auto r = http.Get("/network/malicious_connections");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body), json({{"error", "Malicious IPs file not found"}, {"connections", nullptr}}));
  EXPECT_EQ(calls_of("shell ss -tuna"), 0u);

  write_list("185.220.101.4\n185.220.101.4\n");
  r = http.Get("/network/malicious_connections");
  auto body = json::parse(r->body);
  EXPECT_EQ(body["count"], 1);
  // The list names the address twice, but the set holds it once; the list route would show both.
  EXPECT_EQ(body["checked_ips_count"], 1);
  EXPECT_EQ(body["connections"][0]["remote_address"], "185.220.101.4:443");
  EXPECT_EQ(body["connections"][0]["local_address"], "10.0.2.15:41234");

  // The list is readable now, so the error expected below comes from the listing.
  server.bridge.answer("shell ss -tuna", CommandResult{"Error: device offline\n", true});
  r = http.Get("/network/malicious_connections");
  EXPECT_EQ(json::parse(r->body), json({{"error", "No network connections found"}, {"connections", nullptr}}));
}

}  // namespace
}  // namespace adbdeck
