// The checkup's report: one JSON record of everything a run saw (device
// identity, time, the indicators it compared against, every check that ran
// or could not run and why, the findings), the same as a single
// self-contained HTML page (inline CSS, no script, printable), and the
// files that keep both under reports/ so nothing is lost when the browser
// closes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "checkup/checks.h"
#include "service/pages.h"

namespace adbdeck {

inline constexpr const char* kReportFolder = "reports";
inline constexpr const char* kReportTemplate = "checkup_report.html";
// What the report page may do: show its own inline styles, nothing else
// (no script, no request of any kind).
inline constexpr const char* kReportContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";

struct StepState {
  std::string name;
  std::string state;  // "pending", "running", "done", "failed", "skipped"
};

struct ReportInput {
  std::string id;
  std::string time;  // UTC, 2026-12-15T12:00:00Z
  std::map<std::string, std::string> props;  // getprop, for the device's identity
  nlohmann::json indicators;                 // indicator_status_json
  std::vector<StepState> steps;
  CheckupResult result;
};

nlohmann::ordered_json report_json(const ReportInput& input);

// The HTML report from its JSON record.
std::string render_report_html(const Pages& pages, const nlohmann::ordered_json& report);

// Writes NAME.json and NAME.html under `folder` (made if missing), NAME
// from the report's time and id; never replaces a file. Returns NAME.
std::string save_report(const std::filesystem::path& folder, const nlohmann::ordered_json& report,
                        const std::string& html);

// Saved report names: letters, digits, "-" and "_" only.
bool is_report_name(std::string_view name);

// Saved reports, newest first: {"name", "time", "device", "summary"}.
nlohmann::json list_reports(const std::filesystem::path& folder, size_t limit = 50);

// A saved report's file text ("json" or "html"), nullopt if none.
std::optional<std::string> read_saved_report(const std::filesystem::path& folder, std::string_view name,
                                             std::string_view format);

}  // namespace adbdeck
