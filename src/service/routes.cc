/*
 * Joins the subsystems' route tables into one, handing the lock, the fleet and one shared
 * threat-list cache to the subsystems whose handlers use them.
 */
#include "service/routes.h"

#include <memory>

#include "apps/routes.h"
#include "checkup/routes.h"
#include "devices/routes.h"
#include "files/routes.h"
#include "indicators/routes.h"
#include "network/routes.h"
#include "overview/dashboard.h"
#include "overview/upkeep_routes.h"
#include "threats/routes.h"

namespace adbdeck {

RouteTable all_routes(Lock& lock, Fleet& fleet) {
  RouteTable table;
  // Takes `part` by value so each route, with whatever its handler captured, is moved into the
  // table and not copied.
  auto add = [&table](RouteTable part) {
    for (auto& r : part) table.push_back(std::move(r));
  };
  add(dashboard_routes());
  add(apps_routes());
  add(maintenance_routes());
  add(lock_routes(lock));
  add(files_routes());
  // One cache of the threat lists for the service, held by the routes.
  auto threat_lists = std::make_shared<ThreatListFiles>();
  add(network_routes(threat_lists));
  add(threats_routes(threat_lists));
  add(devices_routes(fleet));
  add(indicators_routes(threat_lists));
  add(checkup_routes(threat_lists));
  return table;
}

}  // namespace adbdeck
