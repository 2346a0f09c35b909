/*
 * Builds the handlers for the threat pages and returns them as a route table. A scan can run
 * inside one request, or as a job whose id the client then uses to ask for status or to cancel;
 * both ways end in the same run_scan_command and scan_answer. The job first counts the files so
 * that its progress can show a total. The log page takes a dump from the device and renders it
 * with its analysis.
 */
#include "threats/routes.h"

#include "device_bridge/command_line.h"
#include "network/template_values.h"
#include "service/http_io.h"
#include "threats/digest_scan.h"
#include "threats/log_analysis.h"
#include "threats/scan_run.h"

namespace adbdeck {
namespace {

constexpr const char* kScanJobKind = "scan";
constexpr const char* kJobIdRequired = "Scan id is required";
constexpr const char* kNoSuchScan = "No such scan";

// The scan job named by `id`, or nullopt once the refusal is sent.
std::optional<JobStatus> scan_job(Response& res, Context& ctx, const std::optional<std::string>& id) {
  // A missing or empty id answers 400. An unknown id answers 404, and so does a job of another
  // kind, so these routes cannot show or cancel work that is not a scan.
  if (!id || id->empty()) {
    send_error(res, kJobIdRequired, 400);
    return std::nullopt;
  }
  auto job = ctx.jobs.status(*id);
  if (!job || job->kind != kScanJobKind) {
    send_error(res, kNoSuchScan, 404);
    return std::nullopt;
  }
  return job;
}

}  // namespace

// The scan handlers copy the shared pointer, and a started job copies it again, so the lists live
// as long as anything that may still read them.
RouteTable threats_routes(std::shared_ptr<ThreatListFiles> lists) {
  auto page = [](const Request&, Response& res, Context& ctx) {
    if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
    send_page(res, ctx, "scan.html", TemplateData{TemplateData::type::object});
  };
  // Scans within the request, without progress or a stop token: the answer comes only when the
  // scan has ended.
  auto files = [lists](const Request&, Response& res, Context& ctx) {
    send_answer(res, ctx, scan_answer(run_scan_command(ctx.bridge), *lists));
  };
  // Answers with the id while the scan runs on. The job therefore captures nothing of the request
  // or response, only the lists by value and the bridge by reference.
  auto start = [lists](const Request&, Response& res, Context& ctx) {
    DeviceBridge& bridge = ctx.bridge;  // outlives the job registry
    std::string id = ctx.jobs.start(kScanJobKind, [lists, &bridge](JobControl& control) {
      control.progress(0, 0, "Counting files");
      // Without a count the scan still runs; its progress then has no total.
      std::optional<ScanCensus> census = count_scan_files(bridge, control.stop_token());
      // Points into census in this same frame, which outlasts the streaming call and its progress
      // callback.
      const ScanCensus* counted = census ? &*census : nullptr;
      control.progress(scan_progress(0, counted));
      ScanRun run = run_scan_command(bridge, control.stop_token(), [&control, counted](uint64_t n) {
        control.progress(scan_progress(n, counted));
      });
      // A failed scan does not throw here: its status, such as 500, travels inside the job's
      // result, so a client has to read that as well as the job's state.
      JsonAnswer answer = scan_answer(run, *lists);
      return nlohmann::json{{"status", answer.status}, {"answer", answer.body}};
    });
    send_json(res, {{"id", id}});
  };
  auto status = [](const Request& req, Response& res, Context& ctx) {
    // On nullopt scan_job has already sent the refusal, so nothing more may be sent.
    if (auto job = scan_job(res, ctx, query_field(req, "id"))) send_json(res, job->to_json());
  };
  auto cancel = [](const Request& req, Response& res, Context& ctx) {
    auto job = scan_job(res, ctx, form_field(req, "id"));
    if (!job) return;
    // False when the scan had ended already.
    bool stopped = ctx.jobs.cancel(job->id);
    send_json(res, {{"id", job->id}, {"cancelled", stopped}});
  };
  auto logs = [](const Request&, Response& res, Context& ctx) {
    try {
      // Without a device the dump would only wait out its 15 s limit to
      // say so; the device-missing page says it at once and waits for it.
      if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
      RunOptions options;
      options.time_limit = std::chrono::seconds(kLogDumpTimeLimitSeconds);
      LogPageValues v = log_page_values(ctx.bridge.run_adb_command(fixed_command(kLogDumpCommand), options));
      TemplateData values{TemplateData::type::object};
      values.set("device_logs", v.device_logs);
      if (v.earlier_lines > 0) values.set("earlier_lines", std::to_string(v.earlier_lines));
      values.set("security_analysis", template_values(to_json(v.security_analysis)));
      if (v.error) values.set("log_error", *v.error);
      send_page(res, ctx, "log_management.html", values);
    } catch (const DeviceBusy&) {
      // Passed on so that a busy device is not shown as a log processing error. This handler has
      // to stand before the std::exception one to get its turn.
      throw;
    } catch (const std::exception& e) {
      send_page(res, ctx, "error.html", text_object({{"message", std::string("Error processing logs: ") + e.what()}}));
    }
  };

  RouteTable table = {
      {"/scan", {"GET"}, "scan", page, OnFailure::kPlainTextError, Answers::kPage},
      {"/scan/files", {"POST"}, "scan_files", files},
      {"/scan/start", {"POST"}, "scan_start", start},
      {"/scan/status", {"GET"}, "scan_status", status},
      {"/scan/cancel", {"POST"}, "scan_cancel", cancel},
      {"/system/logs", {"GET"}, "device_logs", logs, OnFailure::kCustom, Answers::kPage},
  };
  // A scan is found by its id, whichever device it runs on.
  for (auto& route : table)
    if (route.path == "/scan/status" || route.path == "/scan/cancel") route.acts_on_device = false;
  return table;
}

}  // namespace adbdeck
