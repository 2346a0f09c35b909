#include "device_bridge/device_script.h"

#include <charconv>

#include "base/random_token.h"

namespace adbdeck {

std::string new_frame_token() { return "adbdeck-" + random_hex(16); }

std::string frame_device_script(const std::vector<std::string>& sections, std::string_view token) {
  size_t size = 64;
  for (const auto& s : sections) size += s.size() + 96;
  std::string script;
  script.reserve(size);
  // Not exported: programs the sections start never see the token.
  script += "adbdeck_frame=" + std::string(token) + "\n";
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string n = std::to_string(i);
    script += "echo \"$adbdeck_frame B " + n + "\"\n{ :\n";
    script += sections[i];
    // The line feed before the end line keeps it on a line of its own
    // when the section's output does not end with one.
    script += "\n} </dev/null\nadbdeck_status=$?\necho\necho \"$adbdeck_frame E " + n +
              " $adbdeck_status\"\n";
  }
  // Ends the shell even where adb does not pass the end of its input on.
  script += "exit 0\n";
  return script;
}

ScriptSections split_framed_output(std::string_view output, std::string_view token, size_t count) {
  ScriptSections sections(count);
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    std::string begin = std::string(token) + " B " + n + "\n";
    size_t b = output.find(begin, pos);
    if (b == std::string_view::npos || (b > 0 && output[b - 1] != '\n')) break;
    size_t start = b + begin.size();
    std::string end = "\n" + std::string(token) + " E " + n + " ";
    size_t e = output.find(end, start);
    if (e == std::string_view::npos) break;
    size_t status_at = e + end.size();
    size_t line_end = output.find('\n', status_at);
    if (line_end == std::string_view::npos) break;
    int status = 0;
    auto [ptr, ec] = std::from_chars(output.data() + status_at, output.data() + line_end, status);
    if (ec != std::errc() || ptr != output.data() + line_end) break;
    sections[i] = ScriptSection{status, std::string(output.substr(start, e - start))};
    pos = line_end + 1;
  }
  return sections;
}

bool ScriptRun::complete() const {
  for (const auto& s : sections)
    if (!s) return false;
  return true;
}

ScriptRun run_device_script(DeviceBridge& bridge, const std::vector<std::string>& sections,
                            const RunOptions& options, std::string token) {
  ScriptRun out;
  out.sections.resize(sections.size());
  if (sections.empty()) return out;
  if (token.empty()) token = new_frame_token();
  RunOptions run = options;
  run.input = frame_device_script(sections, token);
  out.run = bridge.run_adb_command(kScriptOnStdin, run);
  if (!out.run.failed) out.sections = split_framed_output(out.run.text, token, sections.size());
  return out;
}

}  // namespace adbdeck
