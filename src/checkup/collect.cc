#include "checkup/collect.h"

#include "device_bridge/device_script.h"
#include "threats/scan_run.h"

namespace adbdeck {
namespace {

// Where `su` is, what it says its version is (a root manager's su prints
// e.g. "27.0:MAGISKSU"; an AOSP su refuses the option, which is kept as
// said), and the shell's own uid. `timeout` bounds a su that would wait
// for a grant.
constexpr const char* kRootProbe =
    "p=$(command -v su 2>/dev/null); echo \"path=$p\"; "
    "if [ -n \"$p\" ]; then echo \"version=$(timeout 5 su -v 2>&1 </dev/null | head -n 1)\"; fi; "
    "echo \"uid=$(id -u)\"";

struct Part {
  DeviceText CheckupInputs::*field;
  const char* command;
};

// Each step's parts; the section of a part is its command.
const std::vector<std::vector<Part>>& step_parts() {
  static const std::vector<std::vector<Part>> parts{
      {
          {&CheckupInputs::props, "getprop"},
          {&CheckupInputs::selinux, "getenforce"},
          {&CheckupInputs::root_probe, kRootProbe},
          {&CheckupInputs::settings_global, "settings list global"},
          {&CheckupInputs::settings_secure, "settings list secure"},
          {&CheckupInputs::install_allowed, "appops query-op --user 0 REQUEST_INSTALL_PACKAGES allow"},
      },
      {
          {&CheckupInputs::accessibility, "dumpsys accessibility"},
          {&CheckupInputs::device_policy, "dumpsys device_policy"},
      },
      {{&CheckupInputs::packages, "dumpsys package"}},
      {{&CheckupInputs::sockets, "ss -tuna"}},
      {{&CheckupInputs::log, "logcat -d"}},
  };
  return parts;
}

}  // namespace

std::vector<std::vector<std::string>> checkup_step_sections() {
  std::vector<std::vector<std::string>> steps;
  for (const auto& parts : step_parts()) {
    std::vector<std::string> sections;
    // Standard error stays out of a part's text (a refused option, a
    // missing service), which then reads as empty or failed by its status.
    for (const Part& p : parts) sections.push_back("{ " + std::string(p.command) + "\n} 2>/dev/null");
    steps.push_back(std::move(sections));
  }
  return steps;
}

Collected collect_checkup_inputs(DeviceBridge& bridge, const CollectOptions& options) {
  Collected out;
  CheckupInputs& in = out.inputs;
  const auto& parts = step_parts();
  const auto sections = checkup_step_sections();
  for (size_t step = 0; step < parts.size(); ++step) {
    if (options.stop.stop_requested()) {
      for (size_t s = step; s < parts.size(); ++s)
        for (const Part& p : parts[s]) (in.*p.field).failure = "stopped";
      out.step_states.push_back("skipped");
      continue;
    }
    if (options.on_step) options.on_step(step);
    RunOptions run;
    run.stop = options.stop;
    run.time_limit = std::chrono::seconds(60);
    ScriptRun result = run_device_script(bridge, sections[step], run);
    for (size_t i = 0; i < parts[step].size(); ++i) {
      DeviceText& part = in.*parts[step][i].field;
      const auto& section = result.sections[i];
      if (result.run.failed) {
        part.failure = result.run.text;
      } else if (!section) {
        part.failure = "the phone's answer was cut short";
      } else if (section->status != 0) {
        part.text = section->text;
        part.failure = "`" + std::string(parts[step][i].command).substr(0, 40) + "` ended with status " +
                       std::to_string(section->status);
      } else {
        part.text = section->text;
      }
    }
    // A part that printed nothing with a failed status (an applet this
    // release lacks) fails only its check, not the step.
    out.step_states.push_back(result.run.failed || !result.complete() ? "failed" : "done");
  }
  if (!options.scan_storage) {
    in.storage_failure = "not asked for";
    out.step_states.push_back("skipped");
  } else if (options.stop.stop_requested()) {
    in.storage_failure = "stopped";
    out.step_states.push_back("skipped");
  } else {
    if (options.on_step) options.on_step(kCheckupStepCount - 1);
    in.storage = read_scan_run(run_scan_command(bridge, options.stop));
    out.step_states.push_back(in.storage->failure ? "failed" : "done");
  }
  return out;
}

}  // namespace adbdeck
