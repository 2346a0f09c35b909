#include "service/routes.h"

#include "files/routes.h"
#include "overview/dashboard.h"

namespace adbdeck {

RouteTable all_routes(const std::filesystem::path& app_dir) {
  RouteTable table;
  auto add = [&table](RouteTable part) {
    for (auto& r : part) table.push_back(std::move(r));
  };
  add(dashboard_routes());
  add(files_routes(app_dir / "temp_downloads"));
  return table;
}

}  // namespace adbdeck
