#include "service/routes.h"

#include "apps/apps_routes.h"
#include "files/routes.h"
#include "overview/dashboard.h"
#include "overview/upkeep_routes.h"

namespace adbdeck {

RouteTable all_routes(const std::filesystem::path& app_dir, Lock& lock) {
  RouteTable table;
  auto add = [&table](RouteTable part) {
    for (auto& r : part) table.push_back(std::move(r));
  };
  add(dashboard_routes());
  add(apps_routes());
  add(maintenance_routes());
  add(lock_routes(lock));
  add(files_routes(app_dir / "temp_downloads"));
  return table;
}

}  // namespace adbdeck
