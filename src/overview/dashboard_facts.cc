#include "overview/dashboard_facts.h"

#include <future>
#include <vector>

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "device_bridge/root_command.h"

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

}  // namespace adbdeck
