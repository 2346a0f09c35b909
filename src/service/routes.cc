#include "service/routes.h"

#include <memory>

#include "network/routes.h"
#include "overview/dashboard.h"
#include "threats/routes.h"

namespace adbdeck {

RouteTable all_routes() {
  RouteTable table;
  auto add = [&table](RouteTable part) {
    for (auto& r : part) table.push_back(std::move(r));
  };
  add(dashboard_routes());
  // One cache of the threat lists for the service, held by the routes.
  auto threat_lists = std::make_shared<ThreatListFiles>();
  add(network_routes(threat_lists));
  add(threats_routes(threat_lists));
  return table;
}

}  // namespace adbdeck
