/*
 * Turns a target into the arguments or environment settings that adb takes, and reads a server's
 * text into host and port. Parsing strips the brackets of an IPv6 host, so the stored host is
 * bare; each way of writing it out puts them back through host_for_adb. A missing server or an
 * empty serial adds nothing, which leaves the choice to adb.
 */
#include "device_bridge/adb_target.h"

#include <charconv>

namespace adbdeck {
namespace {

// adb writes the server as the socket spec "tcp:HOST:PORT", which it reads
// back with IPv6 addresses in brackets.
std::string host_for_adb(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool plain_host(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ipv6_text(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
              c == ':' || c == '.';
    if (!ok) return false;
  }
  return host.find(':') != std::string_view::npos;
}

}  // namespace

std::string AdbServer::text() const { return host_for_adb(host) + ":" + std::to_string(port); }

std::optional<uint16_t> parse_port(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Parsing into an unsigned refuses a sign, and the end check refuses leftovers: "50x" stops at
  // the x. 65536 parses but falls to the range check.
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::optional<AdbServer> parse_adb_server(std::string_view text) {
  // The last colon splits off the port, so "[::1]:5038" gives "[::1]" and "5038". An unbracketed
  // "::1:5037" leaves "::1", which plain_host refuses for its colons.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (!ipv6_text(host)) return std::nullopt;
  } else if (!plain_host(host)) {
    return std::nullopt;
  }
  return AdbServer{std::string(host), *port};
}

Words adb_global_options(const AdbTarget& target) {
  Words options;
  if (target.server) {
    options.insert(options.end(), {"-H", host_for_adb(target.server->host), "-P",
                                   std::to_string(target.server->port)});
  }
  if (!target.serial.empty()) options.insert(options.end(), {"-s", target.serial});
  return options;
}

std::vector<std::string> adb_argv(const std::string& program, const AdbTarget& target,
                                  const Words& args) {
  std::vector<std::string> argv{program};
  Words options = adb_global_options(target);
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> adb_environment(const AdbTarget& target) {
  std::vector<std::string> env;
  if (target.server) env.push_back("ADB_SERVER_SOCKET=tcp:" + target.server->text());
  if (!target.serial.empty()) env.push_back("ANDROID_SERIAL=" + target.serial);
  return env;
}

}  // namespace adbdeck
