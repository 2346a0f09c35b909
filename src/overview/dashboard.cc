#include "overview/dashboard.h"

#include "overview/device_status.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

void index(const Request&, Response& res, Context& ctx) {
  if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
  Dashboard d = collect_dashboard(ctx.bridge);
  TemplateData data{TemplateData::type::object};
  for (size_t i = 0; i < kDashboardFacts.size(); ++i) data.set(kDashboardFacts[i].member, d.facts[i]);
  TemplateData values{TemplateData::type::object};
  values.set("data", data);
  values.set("cpuoutput", d.cpu_usage);
  values.set("ramoutput", d.mem_usage);
  send_page(res, ctx, "index.html", values);
}

void cpu_memory(const Request&, Response& res, Context& ctx) {
  if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
  Usage u = collect_usage(ctx.bridge);
  send_json(res, {{"cpu_usage", u.cpu_usage}, {"mem_usage", u.mem_usage}});
}

}  // namespace

RouteTable dashboard_routes() {
  RouteTable table{
      {"/", {"GET"}, "index", index, OnFailure::kPlainTextError, Answers::kPage},
      {"/system/cpu_memory", {"GET"}, "cpu_memory", cpu_memory, OnFailure::kPlainTextError},
  };
  for (auto& route : device_status_routes()) table.push_back(std::move(route));
  return table;
}

}  // namespace adbdeck
