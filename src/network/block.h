// Blocking an address in the device firewall: reading the request, the
// device commands, and the answer from what the device said.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"
#include "device_bridge/root_command.h"
#include "service/json_answer.h"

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

// The firewall command lines, to run as root in order: the address rule,
// then (with a port) the TCP port rule. Each is a device shell line with
// every value quoted as its own word.
std::vector<std::string> block_lines(const BlockRequest& request);

// The answer from what the rules did. When the address rule did not take
// (no root, root refused, the firewall tool failing), 400 with "success":
// false, "error" saying why and "command_output" (the failure text); the
// port rule is then not sent. Otherwise 200 with "success": true,
// "message" and "command_output" (the address rule's result text,
// untrimmed). The message names the port only when the port rule took; a
// failed port rule is said in the message and in "port_error".
JsonAnswer block_answer(const BlockRequest& request, const RootRun& address_rule,
                        const std::optional<RootRun>& port_rule = std::nullopt);

// Asks the phone once how it reaches root, then runs the rules.
JsonAnswer block_connection(DeviceBridge& bridge, const BlockRequest& request);

}  // namespace adbdeck
