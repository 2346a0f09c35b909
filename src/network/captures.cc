/*
 * Wraps a command's text for the page as JSON and filters a socket listing by a plain substring
 * search on each line. The text of a failed run also lands in output, since capture_of leaves
 * error unset.
 */
#include "network/captures.h"

namespace adbdeck {

CommandCapture capture_of(const CommandResult& run) { return CommandCapture{run.text, std::nullopt}; }

nlohmann::ordered_json to_json(const CommandCapture& capture) {
  nlohmann::ordered_json j;
  j["output"] = capture.output ? nlohmann::ordered_json(*capture.output) : nullptr;
  j["error"] = capture.error ? nlohmann::ordered_json(*capture.error) : nullptr;
  return j;
}

std::vector<std::string> connections_on_port(std::string_view listing, std::string_view port) {
  const std::string needle = ":" + std::string(port);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= listing.size()) {
    size_t end = listing.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(pos, end - pos);
    if (line.find(needle) != std::string_view::npos) lines.emplace_back(line);
    pos = end + 1;
    // Steps over the LF of a CR LF pair so that the two count as one line break.
    if (end < listing.size() && listing[end] == '\r' && pos < listing.size() && listing[pos] == '\n')
      ++pos;
  }
  return lines;
}

}  // namespace adbdeck
