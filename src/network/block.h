// Blocking an address in the device firewall: reading the request, the
// device commands, and the answer from what the device said.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"
#include "network/json_answer.h"

namespace adbdeck {

struct BlockRequest {
  std::string ip;            // as received, for the message
  std::string rule_address;  // the address the rule names
  bool ipv6 = false;         // the rule goes to ip6tables
  std::optional<unsigned> port;
  std::string port_text;     // the port as received, for the message
};

inline constexpr const char* kIpRequired = "IP address is required";

// The request from the parsed JSON body, or the refusal to answer with:
// 500 for a body that is not an object; 400 "IP address is required" for a
// missing or empty "ip" (null, false, 0, "", [], {}); 400 for an "ip" that is
// not one literal IPv4 or IPv6 address, or a "port" that is not a whole
// number from 0 to 65535 (a JSON number or a text of decimal digits). Port 0,
// in either form, and an empty "port" mean no port.
std::variant<BlockRequest, JsonAnswer> read_block_request(const nlohmann::json& body);

// The device commands, to run in order: the address rule, then (with a port)
// the TCP port rule. Each reaches the device as `su -c WORD`, where WORD is
// the firewall command line with every value quoted as its own word.
std::vector<Words> block_commands(const BlockRequest& request);

// The answer once the first command has run. When the device did not apply
// the rule (the bridge's failure flag), 400 with "success": false, "error"
// and "command_output"; the port rule is then not sent. Otherwise 200 with
// "success": true, "message" and "command_output" (the first command's
// result text, untrimmed).
JsonAnswer block_answer(const BlockRequest& request, const CommandResult& first);

}  // namespace adbdeck
