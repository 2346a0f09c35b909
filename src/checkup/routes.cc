/*
 * Serves the checkup over HTTP: a page, a background job that can be started, watched and
 * cancelled, and the reports it leaves. Start hands run_checkup to the job registry and returns an
 * id, which the client then passes to status, cancel or report. Once a job's result holds a
 * report, status answers from that; before then it works the steps out from the job's progress.
 * The state shared by the handlers is the threat lists, the options and the last job started per
 * device.
 */
#include "checkup/routes.h"

#include <map>
#include <mutex>

#include "checkup/collect.h"
#include "checkup/report.h"
#include "checkup/run.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

// Jobs are looked up in a registry by id; the kind tells a checkup from other jobs there.
constexpr const char* kJobKind = "checkup";

// What the routes of one service share: starting is check-then-start, so
// two starts at once must not both find nothing running.
struct CheckupState {
  // Its folder is also where the reports folder lies.
  std::shared_ptr<ThreatListFiles> lists;
  CheckupRouteOptions options;
  std::mutex starting;
  // The last checkup started on each device (its bridge: one per device
  // for the service's life), so that two devices may be checked at once
  // but one device only once at a time.
  std::map<const DeviceBridge*, std::string> last_started;
};

const char* public_state(JobState s) {
  switch (s) {
    case JobState::kRunning: return "running";
    case JobState::kSucceeded: return "done";
    case JobState::kFailed: return "failed";
    case JobState::kCancelled: return "cancelled";
  }
  return "failed";
}

// The checkup job named by `id`, or nullopt once the refusal is sent.
std::optional<JobStatus> checkup_job(Response& res, Context& ctx, const std::optional<std::string>& id) {
  if (!id || id->empty()) {
    send_error(res, "Checkup id is required", 400);
    return std::nullopt;
  }
  auto job = ctx.jobs.status(*id);
  // A job of another kind gets the same 404 as an unknown id.
  if (!job || job->kind != kJobKind) {
    send_error(res, "No such checkup", 404);
    return std::nullopt;
  }
  return job;
}

Json status_json(const JobStatus& job) {
  Json steps = Json::array();
  // Both outcomes yield a temporary Json, so this is a copy kept alive by the reference, and null
  // when there is no report.
  const auto& report = job.result.contains("report") ? job.result["report"] : Json();
  if (report.is_object()) {
    steps = report["steps"];
  } else {
    // While it runs: the steps before the current one are done.
    const bool running = job.state == JobState::kRunning;
    // With progress at 2, steps 0 and 1 are "done"; step 2 is "running" and the later ones
    // "pending" while the job runs, but all from 2 on are "skipped" if it ended without a report.
    for (size_t i = 0; i < kCheckupStepCount; ++i) {
      const char* state = i < job.progress.done ? "done"
                          : i == job.progress.done && running ? "running"
                          : running ? "pending" : "skipped";
      steps.push_back({{"name", kCheckupSteps[i].name}, {"state", state}});
    }
  }
  Json out{{"id", job.id}, {"state", public_state(job.state)}, {"steps", steps},
           {"elapsed_seconds", job.elapsed_seconds}};
  if (report.is_object()) {
    out["findings"] = report["findings"];
    out["summary"] = report["summary"];
    out["checks"] = report["checks"];
    out["indicators"] = report["indicators"];
    out["device"] = report["device"];
    // The job is const, so these lookups cannot add a key: a result with a report must also hold
    // report_name and save_error.
    out["report_name"] = job.result["report_name"];
    out["save_error"] = job.result["save_error"];
  }
  if (!job.error.empty()) out["error"] = job.error;
  return out;
}

void send_report(Response& res, const std::string& text, const std::string& format) {
  if (format == "json") {
    res.set_content(text, "application/json");
    return;
  }
  res.set_content(text, "text/html; charset=utf-8");
  res.set_header("Content-Security-Policy", kReportContentSecurityPolicy);
}

}  // namespace

RouteTable checkup_routes(std::shared_ptr<ThreatListFiles> lists, CheckupRouteOptions options) {
  // The handlers hold the state by shared pointer, so it lives as long as they do.
  auto state = std::make_shared<CheckupState>();
  state->lists = std::move(lists);
  state->options = options;
  // The folder is worked out at each call, so a change to the lists' folder takes effect.
  auto reports_folder = [state] { return state->lists->folder / kReportFolder; };

  auto page = [](const Request&, Response& res, Context& ctx) {
    send_page(res, ctx, "checkup.html", TemplateData{TemplateData::type::object});
  };
  auto start = [state](const Request&, Response& res, Context& ctx) {
    if (!ctx.bridge.is_device_connected()) return send_error(res, kDeviceMissingMessage, 409);
    DeviceBridge& bridge = ctx.bridge;  // outlives the job registry
    // Held until the new id is recorded below; released earlier, a second start could miss the job
    // just begun.
    std::lock_guard lock(state->starting);
    if (auto last = state->last_started.find(&bridge); last != state->last_started.end()) {
      auto job = ctx.jobs.status(last->second);
      // Only a running job blocks a start; one that has ended or is no longer known does not.
      if (job && job->state == JobState::kRunning)
        return send_json(res, {{"error", "A checkup is already running"}, {"id", job->id}}, 409);
    }
    CheckupSetup setup{state->lists, &ctx.pages, state->options.scan_storage};
    // The job goes on after this request has been answered, so it captures a copy of the setup and
    // the bridge, not ctx.
    std::string id = ctx.jobs.start(kJobKind, [setup, &bridge](JobControl& control) {
      return run_checkup(bridge, setup, control);
    });
    state->last_started[&bridge] = id;
    send_json(res, {{"id", id}});
  };
  auto status = [](const Request& req, Response& res, Context& ctx) {
    // When checkup_job returns nothing it has already sent the error, so nothing more may be sent.
    if (auto job = checkup_job(res, ctx, query_field(req, "id"))) send_json(res, status_json(*job));
  };
  auto cancel = [](const Request& req, Response& res, Context& ctx) {
    auto job = checkup_job(res, ctx, form_field(req, "id"));
    if (!job) return;
    bool stopped = ctx.jobs.cancel(job->id);
    send_json(res, {{"id", job->id}, {"cancelled", stopped}});
  };
  auto report = [state, reports_folder](const Request& req, Response& res, Context& ctx) {
    const std::string format = query_field(req, "format").value_or("html");
    if (format != "html" && format != "json") return send_error(res, "format is html or json", 400);
    // A name takes precedence: the id is looked at only when no name is given.
    std::optional<std::string> name = query_field(req, "name");
    if (!name) {
      auto id = query_field(req, "id");
      if (!id || id->empty()) return send_error(res, "Checkup id or report name is required", 400);
      auto job = checkup_job(res, ctx, id);
      if (!job) return;
      if (job->state != JobState::kSucceeded || !job->result.contains("report"))
        return send_error(res, "The checkup has no report (yet)", 409);
      if (job->result["report_name"].is_string()) {
        // From here a report asked for by id is read from the same file as one asked for by name.
        name = job->result["report_name"].get<std::string>();
      } else {
        // Not saved (cancelled, or the folder could not be written): the
        // run's own record still answers.
        const nlohmann::ordered_json record = job->result["report"];
        return send_report(res, format == "json" ? record.dump(2) : render_report_html(ctx.pages, record), format);
      }
    }
    // The name may come straight from the query; one that is_report_name refuses ends in the 404
    // below.
    auto text = read_saved_report(reports_folder(), *name, format);
    if (!text) return send_error(res, "No such report", 404);
    send_report(res, *text, format);
  };
  auto list = [reports_folder](const Request&, Response& res, Context&) {
    send_json(res, {{"reports", list_reports(reports_folder())}});
  };

  return {
      {"/checkup", {"GET"}, "checkup", page, OnFailure::kPlainTextError, Answers::kPage},
      {"/checkup/start", {"POST"}, "checkup_start", start},
      {"/checkup/status", {"GET"}, "checkup_status", status},
      {"/checkup/cancel", {"POST"}, "checkup_cancel", cancel},
      {"/checkup/report", {"GET"}, "checkup_report", report},
      {"/checkup/reports", {"GET"}, "checkup_reports", list},
  };
}

}  // namespace adbdeck
