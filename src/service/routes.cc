#include "service/routes.h"

#include "apps/apps_routes.h"
#include "overview/dashboard.h"
#include "overview/upkeep_routes.h"

namespace adbdeck {

RouteTable all_routes(Lock& lock) {
  RouteTable table;
  auto add = [&table](RouteTable part) {
    for (auto& r : part) table.push_back(std::move(r));
  };
  add(dashboard_routes());
  add(apps_routes());
  add(maintenance_routes());
  add(lock_routes(lock));
  return table;
}

}  // namespace adbdeck
