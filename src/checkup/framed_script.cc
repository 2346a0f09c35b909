#include "checkup/framed_script.h"

#include <charconv>

#include "device_bridge/random_token.h"

namespace adbdeck::checkup_script {

std::string frame(const std::vector<std::string>& commands, std::string_view token) {
  // The token lives in a shell variable only, so an echo of the script
  // never prints a frame line.
  std::string script = "f=" + std::string(token) + "\n";
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string n = std::to_string(i);
    script += "echo \"$f B " + n + "\"\n{ :\n" + commands[i] + "\n} </dev/null\ns=$?\necho\necho \"$f E " + n +
              " $s\"\n";
  }
  // Ends the shell even where adb does not pass the end of its input on.
  return script + "exit 0\n";
}

std::vector<std::optional<Section>> split(std::string_view output, std::string_view token, size_t count) {
  std::vector<std::optional<Section>> sections(count);
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string begin = std::string(token) + " B " + n + "\n";
    size_t b = output.find(begin, pos);
    if (b == std::string_view::npos || (b > 0 && output[b - 1] != '\n')) break;
    size_t start = b + begin.size();
    const std::string end = "\n" + std::string(token) + " E " + n + " ";
    size_t e = output.find(end, start);
    if (e == std::string_view::npos) break;
    size_t status_at = e + end.size();
    size_t line_end = output.find('\n', status_at);
    if (line_end == std::string_view::npos) break;
    int status = 0;
    auto [ptr, ec] = std::from_chars(output.data() + status_at, output.data() + line_end, status);
    if (ec != std::errc() || ptr != output.data() + line_end) break;
    sections[i] = Section{status, std::string(output.substr(start, e - start))};
    pos = line_end + 1;
  }
  return sections;
}

bool Run::complete() const {
  for (const auto& s : sections)
    if (!s) return false;
  return true;
}

Run run(DeviceBridge& bridge, const std::vector<std::string>& commands, const RunOptions& options,
        std::string token) {
  Run out;
  out.sections.resize(commands.size());
  if (commands.empty()) return out;
  if (token.empty()) token = "adbdeck-" + random_hex(16);
  RunOptions o = options;
  o.input = frame(commands, token);
  // A shell of its own reads the script (not a login shell, whose start-up
  // files may print).
  out.run = bridge.run_adb_command({"shell", "sh"}, o);
  if (!out.run.failed) out.sections = split(out.run.text, token, commands.size());
  return out;
}

}  // namespace adbdeck::checkup_script
