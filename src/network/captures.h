// The network page's raw captures and the port filter over the socket
// listing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"

namespace adbdeck {

inline constexpr const char* kInterfacesCommand = "shell ip addr show";
inline constexpr const char* kRoutesCommand = "shell ip route show";
inline constexpr const char* kPortRequired = "Port is required";

// "output": the runner result text (failure texts included); "error": null,
// or the failure's text when running the command failed outright.
struct CommandCapture {
  std::optional<std::string> output;
  std::optional<std::string> error;
};

CommandCapture capture_of(const CommandResult& run);
nlohmann::ordered_json to_json(const CommandCapture& capture);

// The listing's lines (split at line breaks, untrimmed, in order) that hold
// ":" followed by `port` anywhere: a plain text test, so port 80 also keeps
// lines of port 8080.
std::vector<std::string> connections_on_port(std::string_view listing, std::string_view port);

}  // namespace adbdeck
