/*
 * Turns a JSON request into firewall commands for the phone, and what the phone reported into a
 * JSON answer. read_block_request yields either a checked BlockRequest or a finished refusal;
 * block_connection takes the former, probes root, runs the lines from block_lines and hands the
 * results to block_answer. The rules are built from the parsed address and port number, while the
 * text as received is kept for the message. The address rule alone decides between 400 and 200;
 * the port rule changes just the wording and port_error.
 */
#include "network/block.h"

#include <cmath>

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "network/address.h"

namespace adbdeck {
namespace {

using Json = nlohmann::json;

JsonAnswer refusal(int status, std::string error) {
  return JsonAnswer{status, {{"success", false}, {"error", std::move(error)}}};
}

// Decides what counts as not given, for both "ip" and "port". The text "0" is not empty here: as
// an ip it fails to parse, and as a port it is read as the number 0.
bool is_empty_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return !v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return v.get<double>() == 0;
    case Json::value_t::string: return v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return v.empty();
    default: return false;
  }
}

constexpr unsigned kMaxPort = 65535;

// The port's number, or nullopt when it is no port number at all.
std::optional<unsigned> port_number(const Json& v, std::string& as_received) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    if (v.is_number_integer() && v.get<int64_t>() < 0) return std::nullopt;
    uint64_t n = v.get<uint64_t>();
    if (n > kMaxPort) return std::nullopt;
    as_received = std::to_string(n);
    return unsigned(n);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The range is tested before the cast because converting an out-of-range double to unsigned is
    // undefined, and the negated form also rejects NaN. 443.0 passes and is recorded as "443";
    // 80.5 differs from its floor of 80 and is refused.
    if (!(d >= 0 && d <= kMaxPort) || std::floor(d) != d) return std::nullopt;
    as_received = std::to_string(unsigned(d));
    return unsigned(d);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Five characters limit n to 99999, so the loop cannot overflow. Leading zeros count towards
    // the five and stay in as_received: "0443" gives 443 with the text "0443".
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + unsigned(c - '0');
    }
    if (n > kMaxPort) return std::nullopt;
    as_received = s;
    return n;
  }
  return std::nullopt;
}

}  // namespace

std::variant<BlockRequest, JsonAnswer> read_block_request(const Json& body) {
  if (!body.is_object()) return refusal(500, "The request body is not a JSON object");
  auto ip = body.find("ip");
  if (ip == body.end() || is_empty_value(*ip)) return refusal(400, kIpRequired);
  std::optional<IpLiteral> literal;
  if (ip->is_string()) literal = parse_ip_literal(ip->get_ref<const std::string&>());
  if (!literal)
    return refusal(400, "The IP address must be one literal IPv4 or IPv6 address "
                        "(no host name, prefix length or port)");
  BlockRequest request;
  request.ip = ip->get<std::string>();
  // An IPv4 peer of a dual-stack socket is written ::ffff:a.b.c.d, but its
  // packets are IPv4 and pass the IPv4 firewall.
  if (literal->mapped_ipv4) {
    request.rule_address = *literal->mapped_ipv4;
  } else {
    request.rule_address = literal->canonical;
    request.ipv6 = literal->family == IpLiteral::Family::kIpv6;
  }
  auto port = body.find("port");
  if (port != body.end() && !is_empty_value(*port)) {
    std::string text;
    auto n = port_number(*port, text);
    if (!n) return refusal(400, "The port must be a whole number from 0 to 65535");
    // Port 0 leaves request.port unset, so the later steps need to test just the optional.
    if (*n != 0) {
      request.port = *n;
      request.port_text = text;
    }
  }
  return request;
}

// The order is relied on by block_connection: the address rule is at index 0, and a second line
// exists only when a port was given.
std::vector<std::string> block_lines(const BlockRequest& request) {
  const std::string tool = request.ipv6 ? "ip6tables" : "iptables";
  const std::string source = quote_for_device_shell(request.rule_address);
  std::vector<std::string> lines{tool + " -A INPUT -s " + source + " -j DROP"};
  if (request.port)
    lines.push_back(tool + " -A INPUT -p tcp -s " + source + " --dport " +
                    quote_for_device_shell(std::to_string(*request.port)) + " -j DROP");
  return lines;
}

namespace {

// Strips the leading "Error: " so the text can follow a sentence of our own: "Error: iptables: not
// found\n" becomes "iptables: not found". Blank output gets a fixed phrase, so the message does
// not end at its colon.
std::string reason_of(const CommandResult& r) {
  constexpr std::string_view kPrefix = "Error: ";
  std::string_view text = r.text;
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  std::string reason = trim(text);
  return reason.empty() ? "the device gave no reason" : reason;
}

// Both tests are needed: the outcome tells whether the line ran as root, the result whether the
// command itself succeeded.
bool took(const RootRun& run) {
  return run.outcome == RootRun::Outcome::kRan && !run.result.failed;
}

}  // namespace

JsonAnswer block_answer(const BlockRequest& request, const RootRun& address_rule,
                        const std::optional<RootRun>& port_rule) {
  if (!took(address_rule)) {
    std::string error = address_rule.outcome == RootRun::Outcome::kDenied
                            ? std::string(kRootDenied)
                            : "The device did not apply the firewall rule: " +
                                  reason_of(address_rule.result);
    return JsonAnswer{400,
                      {{"success", false},
                       {"error", error},
                       {"command_output", address_rule.result.text}}};
  }
  std::string message = "Blocked connections to " + request.ip;
  std::optional<std::string> port_error;
  if (request.port && port_rule && took(*port_rule)) {
    message += " on port " + request.port_text;
  } else if (request.port) {
    // The status stays 200 because the address rule is already in place. An absent port_rule, the
    // default argument, is reported as not sent.
    port_error = port_rule ? reason_of(port_rule->result) : "it was not sent";
    message += "; the rule for TCP port " + request.port_text + " was not applied: " + *port_error;
  }
  nlohmann::ordered_json body{
      {"success", true}, {"message", message}, {"command_output", address_rule.result.text}};
  if (port_error) body["port_error"] = *port_error;
  return JsonAnswer{200, std::move(body)};
}

JsonAnswer block_connection(DeviceBridge& bridge, const BlockRequest& request) {
  RootProbe root = probe_root(bridge);
  std::vector<std::string> lines = block_lines(request);
  RootRun address_rule = run_as_root(bridge, root, lines[0]);
  std::optional<RootRun> port_rule;
  // The port rule only after the address rule took.
  if (lines.size() > 1 && took(address_rule)) port_rule = run_as_root(bridge, root, lines[1]);
  return block_answer(request, address_rule, port_rule);
}

}  // namespace adbdeck
