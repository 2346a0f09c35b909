/*
 * Runs the dashboard's device commands side by side, each on its own thread, and gathers their
 * texts. The overloads without a hold take the slots themselves and pass them on; the start
 * helpers hand that hold to each command.
 */
#include "overview/dashboard_facts.h"

#include <future>
#include <vector>

#include "base/text.h"
#include "device_bridge/command_line.h"
#include "device_bridge/root_command.h"

namespace adbdeck {
namespace {

std::future<std::string> start(DeviceBridge& bridge, SlotHold& hold, const char* command,
                               bool filtered) {
  // The thread keeps references to bridge and hold, so both must outlive the future.
  return std::async(std::launch::async, [&bridge, &hold, command, filtered] {
    RunOptions options;
    // "No line mentions level" is an empty answer, not a failed command.
    options.empty_on_no_match = filtered;
    options.hold = &hold;
    return bridge.run_adb_command(fixed_command(command), options).text;
  });
}

std::future<std::string> start(DeviceBridge& bridge, SlotHold& hold, const DashboardFact& fact) {
  if (!fact.as_root) return start(bridge, hold, fact.command, fact.filtered);
  // A refused or missing root shows as the failure text in the fact's place.
  return std::async(std::launch::async, [&bridge, &hold, line = fact.command] {
    RunOptions options;
    options.hold = &hold;
    return run_as_root(bridge, line, options).result.text;
  });
}

}  // namespace

Dashboard collect_dashboard(DeviceBridge& bridge) {
  auto hold = bridge.hold_slots(kDashboardSlots);
  return collect_dashboard(bridge, *hold);
}

Dashboard collect_dashboard(DeviceBridge& bridge, SlotHold& hold) {
  std::vector<std::future<std::string>> facts;
  for (const auto& fact : kDashboardFacts) facts.push_back(start(bridge, hold, fact));
  auto cpu = start(bridge, hold, kProcessUsageCommand, false);
  auto mem = start(bridge, hold, kMemoryUsageCommand, false);
  Dashboard d;
  // Waits in table order, whichever command ends first. If a get() throws, the destructors of the
  // remaining std::async futures still wait for their threads, so none goes on using the hold
  // after this function.
  for (size_t i = 0; i < facts.size(); ++i) d.facts[i] = trim(facts[i].get());
  d.cpu_usage = cpu.get();
  d.mem_usage = mem.get();
  return d;
}

Usage collect_usage(DeviceBridge& bridge) {
  auto hold = bridge.hold_slots(kUsageSlots);
  return collect_usage(bridge, *hold);
}

Usage collect_usage(DeviceBridge& bridge, SlotHold& hold) {
  auto cpu = start(bridge, hold, kProcessUsageCommand, false);
  auto mem = start(bridge, hold, kMemoryUsageCommand, false);
  return {cpu.get(), mem.get()};
}

}  // namespace adbdeck
