#include "checkup/run.h"

#include <chrono>
#include <ctime>

#include "checkup/collect.h"
#include "checkup/device_facts.h"
#include "checkup/report.h"
#include "indicators/index.h"

namespace adbdeck {

std::string utc_now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

long utc_today() { return long(std::time(nullptr) / 86400); }

nlohmann::json run_checkup(DeviceBridge& bridge, const CheckupSetup& setup, JobControl& control) {
  const std::string started = utc_now_text();
  CollectOptions options;
  options.stop = control.stop_token();
  options.scan_storage = setup.scan_storage;
  options.on_step = [&control](size_t step) {
    control.progress(step, kCheckupStepCount, kCheckupSteps[step].name);
  };
  Collected collected = collect_checkup_inputs(bridge, options);

  // The lists as they are when the device work is done, so that a refresh
  // meanwhile is seen.
  IndicatorIndex indicators = load_indicators(*setup.lists);
  ReportInput input;
  input.id = control.id();
  input.time = started;
  input.props = parse_getprop(collected.inputs.props.text);
  input.indicators = indicator_status_json(indicators, std::time(nullptr));
  for (size_t i = 0; i < kCheckupStepCount; ++i)
    input.steps.push_back({kCheckupSteps[i].name, i < collected.step_states.size() ? collected.step_states[i] : "skipped"});
  input.result = run_checks(collected.inputs, indicators, utc_today());
  nlohmann::ordered_json report = report_json(input);

  nlohmann::json out{{"report", report}, {"report_name", nullptr}, {"save_error", nullptr}};
  // A cancelled run is not kept as a report: it would say "could not run"
  // for checks the operator stopped.
  if (control.cancelled()) return out;
  try {
    std::string html = render_report_html(*setup.pages, report);
    out["report_name"] = save_report(setup.lists->folder / kReportFolder, report, html);
  } catch (const std::exception& e) {
    out["save_error"] = e.what();
  }
  return out;
}

}  // namespace adbdeck
