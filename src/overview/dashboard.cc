/*
 * Serves the dashboard page and its usage figures. Each handler goes through its SingleFlight in
 * DashboardRuns, whose work takes all its slots, tests for the device and then collects under that
 * same hold. An empty optional travels back to the handler, which answers that the device is
 * missing; otherwise the result becomes template values or JSON.
 */
#include "overview/dashboard.h"

#include "overview/device_status.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

// The presence test runs in one of the slots the commands take next, so a
// run that gets its slots never waits again, and one that does not has run
// nothing at all.
std::optional<Dashboard> page_run(DeviceBridge& bridge) {
  // The hold must stay alive until collect_dashboard returns, since the commands run in its slots.
  auto hold = bridge.hold_slots(kDashboardSlots);
  if (!bridge.is_device_connected_under(*hold)) return std::nullopt;
  return collect_dashboard(bridge, *hold);
}

std::optional<Usage> usage_run(DeviceBridge& bridge) {
  auto hold = bridge.hold_slots(kUsageSlots);
  if (!bridge.is_device_connected_under(*hold)) return std::nullopt;
  return collect_usage(bridge, *hold);
}

void index(DashboardRuns& runs, Response& res, Context& ctx) {
  std::optional<Dashboard> page = runs.pages.run(&ctx.bridge, [&] { return page_run(ctx.bridge); });
  if (!page) return send_device_missing(res, ctx);
  const Dashboard& d = *page;
  TemplateData data{TemplateData::type::object};
  // Facts carry no names of their own; the index ties each text to its member in kDashboardFacts.
  for (size_t i = 0; i < kDashboardFacts.size(); ++i) data.set(kDashboardFacts[i].member, d.facts[i]);
  TemplateData values{TemplateData::type::object};
  values.set("data", data);
  values.set("cpuoutput", d.cpu_usage);
  values.set("ramoutput", d.mem_usage);
  send_page(res, ctx, "index.html", values);
}

void cpu_memory(DashboardRuns& runs, Response& res, Context& ctx) {
  std::optional<Usage> usage = runs.usage.run(&ctx.bridge, [&] { return usage_run(ctx.bridge); });
  if (!usage) return send_device_missing(res, ctx);
  send_json(res, {{"cpu_usage", usage->cpu_usage}, {"mem_usage", usage->mem_usage}});
}

}  // namespace

RouteTable dashboard_routes(std::shared_ptr<DashboardRuns> runs) {
  // Both handlers capture the shared pointer by value, which keeps the runs alive as long as the
  // handlers exist.
  Handler page = [runs](const Request&, Response& res, Context& ctx) { index(*runs, res, ctx); };
  Handler usage = [runs](const Request&, Response& res, Context& ctx) { cpu_memory(*runs, res, ctx); };
  RouteTable table{
      {"/", {"GET"}, "index", page, OnFailure::kPlainTextError, Answers::kPage},
      {"/system/cpu_memory", {"GET"}, "cpu_memory", usage, OnFailure::kPlainTextError},
  };
  for (auto& route : device_status_routes()) table.push_back(std::move(route));
  return table;
}

}  // namespace adbdeck
