/*
 * Covers the path from a JSON body to the firewall lines, and from the phone's replies to the
 * answer. The request tests feed parsed JSON to read_block_request and compare the refusal or the
 * accepted fields. The BlockConnection test replaces the phone with a ScriptedBridge, which gives
 * prepared replies to exact command strings and records the calls. Those strings must therefore
 * match what the code sends character for character, quoting included.
 */
#include "network/block.h"

#include <gtest/gtest.h>

#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Unwraps a request that should have been accepted. A refusal is recorded as a failure with its
// body, but the test goes on with a default BlockRequest, so the comparisons after it still run.
// The request is returned by value because callers pass a temporary variant.
BlockRequest accepted(const std::variant<BlockRequest, JsonAnswer>& r) {
  if (auto* answer = std::get_if<JsonAnswer>(&r)) ADD_FAILURE() << answer->body.dump();
  auto* req = std::get_if<BlockRequest>(&r);
  return req ? *req : BlockRequest{};
}

TEST(ReadBlockRequest, RefusalsRunNothing) {
  struct Case {
    const char* body;
    int status;
    const char* error;  // nullptr: any message
  };
  // The first three rows are valid JSON but not objects, hence 500 instead of 400. A nonzero
  // number or a filled array as "ip" gets past the empty check and is refused for not being a
  // string. The row with an empty object and port 80 shows that the ip is judged before the port.
  const Case cases[] = {
      {R"([1,2])", 500, nullptr},
      {R"("1.2.3.4")", 500, nullptr},
      {R"(null)", 500, nullptr},
      {R"({})", 400, "IP address is required"},
      {R"({"ip": ""})", 400, "IP address is required"},
      {R"({"ip": null})", 400, "IP address is required"},
      {R"({"ip": false})", 400, "IP address is required"},
      {R"({"ip": 0})", 400, "IP address is required"},
      {R"({"ip": []})", 400, "IP address is required"},
      {R"({"ip": {}, "port": 80})", 400, "IP address is required"},
      {R"({"ip": "evil.example.com"})", 400, nullptr},
      {R"({"ip": "1.2.3.0/24"})", 400, nullptr},
      {R"({"ip": "2001:db8::/64"})", 400, nullptr},
      {R"({"ip": "1.2.3.4:80"})", 400, nullptr},
      {R"({"ip": "1.2.3.4; reboot"})", 400, nullptr},
      {R"({"ip": 16909060})", 400, nullptr},
      {R"({"ip": ["1.2.3.4"]})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": 65536})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": -1})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": 80.5})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": "65536"})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": "80-90"})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": "80:90"})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": "https"})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": " 80"})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": "+80"})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": true})", 400, nullptr},
      {R"({"ip": "1.2.3.4", "port": [80]})", 400, nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_block_request(Json::parse(c.body));
    auto* answer = std::get_if<JsonAnswer>(&r);
    ASSERT_TRUE(answer) << c.body;
    EXPECT_EQ(answer->status, c.status) << c.body;
    EXPECT_EQ(answer->body["success"], false) << c.body;
    ASSERT_TRUE(answer->body["error"].is_string()) << c.body;
    // Rows with nullptr fix the status and require some error text, leaving its wording free.
    if (c.error) {
      EXPECT_EQ(answer->body["error"], c.error) << c.body;
    }
  }
}

TEST(ReadBlockRequest, PortAsNumberOrTextZeroAndEmptyMeanNone) {
  struct Case {
    const char* body;
    int port;  // 0: none
    const char* port_text;
  };
  // The last columns separate the number from its spelling: "0443" is port 443 but keeps its
  // leading zero for the message, while 443.0 is written back as "443".
  const Case cases[] = {
      {R"({"ip": "1.2.3.4"})", 0, ""},
      {R"({"ip": "1.2.3.4", "port": null})", 0, ""},
      {R"({"ip": "1.2.3.4", "port": ""})", 0, ""},
      {R"({"ip": "1.2.3.4", "port": false})", 0, ""},
      {R"({"ip": "1.2.3.4", "port": 0})", 0, ""},
      {R"({"ip": "1.2.3.4", "port": "0"})", 0, ""},
      {R"({"ip": "1.2.3.4", "port": 443})", 443, "443"},
      {R"({"ip": "1.2.3.4", "port": 443.0})", 443, "443"},
      {R"({"ip": "1.2.3.4", "port": "443"})", 443, "443"},
      {R"({"ip": "1.2.3.4", "port": "0443"})", 443, "0443"},
      {R"({"ip": "1.2.3.4", "port": 65535})", 65535, "65535"},
  };
  for (const auto& c : cases) {
    auto req = accepted(read_block_request(Json::parse(c.body)));
    // value_or(0) maps an unset port to the table's 0.
    EXPECT_EQ(req.port.value_or(0), unsigned(c.port)) << c.body;
    EXPECT_EQ(req.port_text, c.port_text) << c.body;
  }
}

TEST(BlockLines, EachValueOneQuotedWordForTheRightFirewall) {
  auto v4 = accepted(read_block_request(Json::parse(R"({"ip": "1.2.3.4"})")));
  EXPECT_EQ(block_lines(v4), (std::vector<std::string>{"iptables -A INPUT -s '1.2.3.4' -j DROP"}));

  // The address arrives in upper case and must reach the rule in lower case, because the rule uses
  // the canonical form.
  auto v6 = accepted(read_block_request(Json::parse(R"({"ip": "2001:DB8::BAD", "port": "443"})")));
  EXPECT_EQ(block_lines(v6),
            (std::vector<std::string>{"ip6tables -A INPUT -s '2001:db8::bad' -j DROP",
                                      "ip6tables -A INPUT -p tcp -s '2001:db8::bad' --dport '443' -j DROP"}));

  // A dual-stack socket's IPv4 peer: the IPv4 firewall sees its packets.
  auto mapped = accepted(read_block_request(Json::parse(R"({"ip": "::ffff:1.2.3.4"})")));
  EXPECT_EQ(block_lines(mapped)[0], "iptables -A INPUT -s '1.2.3.4' -j DROP");
}

constexpr const char* kProbe = "shell id -u; su -v </dev/null 2>&1; echo su=$?";
// The reply to kProbe, one line for each of its commands: id -u prints 2000, the uid of Android's
// shell user, su -v prints its version, and the echo reports su's exit status. In the "no su" case
// below that status is 127, the shell's code for a command it cannot find.
constexpr const char* kMagisk = "2000\n27.0:MAGISKSU\nsu=0\n";
// Quoted twice: block_lines puts the address in single quotes, then the whole line is quoted again
// as the argument of su -c. Each inner quote becomes '\'', which closes the outer quote, adds a
// literal one and reopens it. The raw string keeps the backslashes as they are.
constexpr const char* kAddressRule = R"(shell su -c 'iptables -A INPUT -s '\''1.2.3.4'\'' -j DROP')";
constexpr const char* kPortRule =
    R"(shell su -c 'iptables -A INPUT -p tcp -s '\''1.2.3.4'\'' --dport '\''443'\'' -j DROP')";

// What the phone did with each rule, and what the operator is told.
TEST(BlockConnection, TheAnswerSaysWhatThePhoneApplied) {
  // An empty address or port means that no reply is prepared for that rule, because it must not be
  // sent. calls lists the exact commands expected, in order.
  struct Case {
    const char* what;
    const char* probe;
    std::optional<CommandResult> address, port;
    int status;
    OJson body;
    std::vector<std::string> calls;
  } cases[] = {
      {"both rules", kMagisk, CommandResult{"\n", false}, CommandResult{"", false}, 200,
       {{"success", true}, {"message", "Blocked connections to ::ffff:1.2.3.4 on port 443"},
        {"command_output", "\n"}},
       {kProbe, kAddressRule, kPortRule}},
      {"the port rule failing", kMagisk, CommandResult{"", false},
       CommandResult{"Error: iptables: No chain/target/match by that name.\n", true}, 200,
       {{"success", true},
        {"message", "Blocked connections to ::ffff:1.2.3.4; the rule for TCP port 443 was not "
                    "applied: iptables: No chain/target/match by that name."},
        {"command_output", ""},
        {"port_error", "iptables: No chain/target/match by that name."}},
       {kProbe, kAddressRule, kPortRule}},
      {"root refused", kMagisk, CommandResult{"Error: Permission denied\n", true, FailureKind::kExitStatus, 13},
       std::nullopt, 400,
       {{"success", false},
        {"error", "Root access was denied on the phone: allow the shell in your root manager and retry"},
        {"command_output",
         "Error: Root access was denied on the phone: allow the shell in your root manager and retry"}},
       {kProbe, kAddressRule}},
      {"no su", "2000\n/system/bin/sh: su: inaccessible or not found\nsu=127\n", std::nullopt,
       std::nullopt, 400,
       {{"success", false},
        {"error", "The device did not apply the firewall rule: The phone offers the shell no root "
                  "access (su): /system/bin/sh: su: inaccessible or not found"},
        {"command_output", "Error: The phone offers the shell no root access (su): /system/bin/sh: "
                           "su: inaccessible or not found"}},
       {kProbe}},
      {"no iptables", kMagisk, CommandResult{"Error: /system/bin/sh: iptables: not found\n", true},
       std::nullopt, 400,
       {{"success", false},
        {"error", "The device did not apply the firewall rule: /system/bin/sh: iptables: not found"},
        {"command_output", "Error: /system/bin/sh: iptables: not found\n"}},
       {kProbe, kAddressRule}},
  };
  auto request = accepted(read_block_request(Json::parse(R"({"ip": "::ffff:1.2.3.4", "port": 443})")));
  for (const Case& c : cases) {
    // A fresh bridge for each case keeps calls() limited to the commands of that case.
    ScriptedBridge bridge;
    bridge.answer(kProbe, c.probe);
    if (c.address) bridge.answer(kAddressRule, *c.address);
    if (c.port) bridge.answer(kPortRule, *c.port);
    JsonAnswer a = block_connection(bridge, request);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    // Shows where the sequence stops: without su it ends after the probe, and after a failed
    // address rule the port rule is not sent, although the request has a port.
    EXPECT_EQ(bridge.calls(), c.calls) << c.what;
  }
  // Port 0 produces the address rule alone, so no reply for a port rule is prepared and the
  // message must not mention a port.
  auto no_port = accepted(read_block_request(Json::parse(R"({"ip": "1.2.3.4", "port": 0})")));
  ScriptedBridge bridge;
  bridge.answer(kProbe, kMagisk);
  bridge.answer(kAddressRule, "");
  EXPECT_EQ(block_connection(bridge, no_port).body["message"], "Blocked connections to 1.2.3.4");
}

}  // namespace
}  // namespace adbdeck
