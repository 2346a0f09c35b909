#include "overview/dashboard.h"

#include <future>
#include <vector>

#include "device_bridge/command_line.h"
#include "device_bridge/root_command.h"
#include "device_bridge/text.h"
#include "overview/device_status.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

std::future<std::string> start(DeviceBridge& bridge, const char* command, bool filtered) {
  return std::async(std::launch::async, [&bridge, command, filtered] {
    RunOptions options;
    // "No line mentions level" is an empty answer, not a failed command.
    options.empty_on_no_match = filtered;
    return bridge.run_adb_command(fixed_command(command), options).text;
  });
}

std::future<std::string> start(DeviceBridge& bridge, const DashboardFact& fact) {
  if (!fact.as_root) return start(bridge, fact.command, fact.filtered);
  // A refused or missing root shows as the failure text in the fact's place.
  return std::async(std::launch::async,
                    [&bridge, line = fact.command] { return run_as_root(bridge, line).result.text; });
}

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

Dashboard collect_dashboard(DeviceBridge& bridge) {
  std::vector<std::future<std::string>> facts;
  for (const auto& fact : kDashboardFacts) facts.push_back(start(bridge, fact));
  auto cpu = start(bridge, kProcessUsageCommand, false);
  auto mem = start(bridge, kMemoryUsageCommand, false);
  Dashboard d;
  for (size_t i = 0; i < facts.size(); ++i) d.facts[i] = trim(facts[i].get());
  d.cpu_usage = cpu.get();
  d.mem_usage = mem.get();
  return d;
}

Usage collect_usage(DeviceBridge& bridge) {
  auto cpu = start(bridge, kProcessUsageCommand, false);
  auto mem = start(bridge, kMemoryUsageCommand, false);
  return {cpu.get(), mem.get()};
}

RouteTable dashboard_routes() {
  RouteTable table{
      {"/", {"GET"}, "index", index, OnFailure::kServerPage, Answers::kPage},
      {"/system/cpu_memory", {"GET"}, "cpu_memory", cpu_memory, OnFailure::kServerPage},
  };
  for (auto& route : device_status_routes()) table.push_back(std::move(route));
  return table;
}

}  // namespace adbdeck
