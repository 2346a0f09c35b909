#include "network/block.h"

#include <cmath>

#include "device_bridge/command_line.h"
#include "network/address.h"

namespace adbdeck {
namespace {

using Json = nlohmann::json;

JsonAnswer refusal(int status, std::string error) {
  return JsonAnswer{status, {{"success", false}, {"error", std::move(error)}}};
}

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
    if (!(d >= 0 && d <= kMaxPort) || std::floor(d) != d) return std::nullopt;
    as_received = std::to_string(unsigned(d));
    return unsigned(d);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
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
    if (*n != 0) {
      request.port = *n;
      request.port_text = text;
    }
  }
  return request;
}

std::vector<Words> block_commands(const BlockRequest& request) {
  const std::string tool = request.ipv6 ? "ip6tables" : "iptables";
  const std::string source = quote_for_device_shell(request.rule_address);
  auto as_root = [](const std::string& line) {
    return device_shell_command("su -c " + quote_for_device_shell(line));
  };
  std::vector<Words> commands{as_root(tool + " -A INPUT -s " + source + " -j DROP")};
  if (request.port)
    commands.push_back(as_root(tool + " -A INPUT -p tcp -s " + source + " --dport " +
                               quote_for_device_shell(std::to_string(*request.port)) +
                               " -j DROP"));
  return commands;
}

JsonAnswer block_answer(const BlockRequest& request, const CommandResult& first) {
  if (first.failed)
    return JsonAnswer{400,
                      {{"success", false},
                       {"error", "The device did not apply the firewall rule (it needs root "
                                 "access and " +
                                     std::string(request.ipv6 ? "ip6tables" : "iptables") + ")"},
                       {"command_output", first.text}}};
  std::string message = "Blocked connections to " + request.ip;
  if (request.port) message += " on port " + request.port_text;
  return JsonAnswer{200,
                    {{"success", true}, {"message", message}, {"command_output", first.text}}};
}

}  // namespace adbdeck
