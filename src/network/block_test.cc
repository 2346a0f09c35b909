#include "network/block.h"

#include <gtest/gtest.h>

namespace adbdeck {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

BlockRequest accepted(const std::variant<BlockRequest, JsonAnswer>& r) {
  if (auto* answer = std::get_if<JsonAnswer>(&r)) ADD_FAILURE() << answer->body.dump();
  auto* req = std::get_if<BlockRequest>(&r);
  return req ? *req : BlockRequest{};
}

std::string joined(const Words& w) {
  std::string s;
  for (const auto& x : w) s += (s.empty() ? "" : " | ") + x;
  return s;
}

TEST(ReadBlockRequest, RefusalsRunNothing) {
  struct Case {
    const char* body;
    int status;
    const char* error;  // nullptr: any message
  };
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
    EXPECT_EQ(req.port.value_or(0), unsigned(c.port)) << c.body;
    EXPECT_EQ(req.port_text, c.port_text) << c.body;
  }
}

TEST(BlockCommands, EachValueOneQuotedWordForTheRightFirewall) {
  auto v4 = accepted(read_block_request(Json::parse(R"({"ip": "1.2.3.4"})")));
  auto one = block_commands(v4);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(joined(one[0]), R"(shell | su -c 'iptables -A INPUT -s '\''1.2.3.4'\'' -j DROP')");

  auto v6 = accepted(read_block_request(Json::parse(R"({"ip": "2001:DB8::BAD", "port": "443"})")));
  auto two = block_commands(v6);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(joined(two[0]), R"(shell | su -c 'ip6tables -A INPUT -s '\''2001:db8::bad'\'' -j DROP')");
  EXPECT_EQ(joined(two[1]),
            R"(shell | su -c 'ip6tables -A INPUT -p tcp -s '\''2001:db8::bad'\'' --dport '\''443'\'' -j DROP')");

  // A dual-stack socket's IPv4 peer: the IPv4 firewall sees its packets.
  auto mapped = accepted(read_block_request(Json::parse(R"({"ip": "::ffff:1.2.3.4"})")));
  EXPECT_EQ(joined(block_commands(mapped)[0]),
            R"(shell | su -c 'iptables -A INPUT -s '\''1.2.3.4'\'' -j DROP')");
}

TEST(BlockAnswer, SuccessOnlyWhenTheDeviceAppliedTheRule) {
  auto req = accepted(read_block_request(Json::parse(R"({"ip": "::ffff:1.2.3.4", "port": 443})")));
  auto ok = block_answer(req, CommandResult{"\n", false});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, (OJson{{"success", true},
                            {"message", "Blocked connections to ::ffff:1.2.3.4 on port 443"},
                            {"command_output", "\n"}}));
  auto no_port = accepted(read_block_request(Json::parse(R"({"ip": "1.2.3.4", "port": 0})")));
  EXPECT_EQ(block_answer(no_port, {"", false}).body["message"], "Blocked connections to 1.2.3.4");

  auto refused = block_answer(req, CommandResult{"Error: /system/bin/sh: su: not found\n", true});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["success"], false);
  EXPECT_TRUE(refused.body["error"].is_string());
  EXPECT_EQ(refused.body["command_output"], "Error: /system/bin/sh: su: not found\n");
  EXPECT_FALSE(refused.body.contains("message"));
}

}  // namespace
}  // namespace adbdeck
