// The service's whole route table, gathered from the subsystems.
#pragma once

#include <filesystem>

#include "devices/fleet.h"
#include "service/access/lock.h"
#include "service/route.h"

namespace adbdeck {

// `app_dir` holds templates/, static/ and the downloads' temp_downloads/.
// The lock routes use `lock`, the fleet's routes `fleet`; both must outlive
// the table.
RouteTable all_routes(const std::filesystem::path& app_dir, Lock& lock, Fleet& fleet);

}  // namespace adbdeck
