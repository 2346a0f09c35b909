// Which adb server and which device a command is for, and the one place
// where that becomes adb's command line: every adb start of the service
// takes its program name, global options and environment from here.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_bridge/bridge.h"

namespace adbdeck {

// An adb server reached over TCP: adb's own way of spreading devices over
// several hosts (`adb -H HOST -P PORT`).
struct AdbServer {
  std::string host;  // a name or an address; IPv6 without brackets
  uint16_t port = 0;
  auto operator<=>(const AdbServer&) const = default;
  // "HOST:PORT", an IPv6 address in brackets.
  std::string text() const;
};

// A TCP port, 1..65535, in decimal digits alone; nullopt otherwise.
std::optional<uint16_t> parse_port(std::string_view text);

// "HOST:PORT" or "[IPV6]:PORT" with a port in 1..65535 and a host that adb
// cannot take for an option or a socket spec (no blank, no leading '-', no
// ':' outside brackets). nullopt when it is not one.
std::optional<AdbServer> parse_adb_server(std::string_view text);

struct AdbTarget {
  // None: adb's default server, which adb finds itself from the
  // environment (ADB_SERVER_SOCKET, ANDROID_ADB_SERVER_PORT).
  std::optional<AdbServer> server;
  // Empty: the device adb picks itself (ANDROID_SERIAL, or the only one).
  std::string serial;
  auto operator<=>(const AdbTarget&) const = default;
};

// Hands out the bridge of one target: the real adb bridge, or scripted
// bridges in tests.
class DeviceBridges {
 public:
  virtual ~DeviceBridges() = default;
  virtual DeviceBridge& device(const AdbTarget& target) = 0;
};

// adb's global options for the target, in the order adb reads them:
// {"-H", host, "-P", port} for a named server, {"-s", serial} for a device.
// Empty for the default target, so its command lines stay plain.
Words adb_global_options(const AdbTarget& target);

// The whole argument vector of one adb start: the program, the target's
// global options, then `args`.
std::vector<std::string> adb_argv(const std::string& program, const AdbTarget& target,
                                  const Words& args);

// "KEY=value" settings for a child that starts adb itself from a fixed
// command line (the host-shell scan): the same target through adb's
// environment. A named server is given as ADB_SERVER_SOCKET, which adb
// prefers over ANDROID_ADB_SERVER_PORT and ANDROID_ADB_SERVER_ADDRESS.
std::vector<std::string> adb_environment(const AdbTarget& target);

}  // namespace adbdeck
