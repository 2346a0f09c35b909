#include "service/routes.h"

#include "overview/dashboard.h"

namespace adbdeck {

RouteTable all_routes() {
  RouteTable table;
  auto add = [&table](RouteTable part) {
    for (auto& r : part) table.push_back(std::move(r));
  };
  add(dashboard_routes());
  return table;
}

}  // namespace adbdeck
