// The service's whole route table, gathered from the subsystems.
#pragma once

#include <filesystem>

#include "service/access/lock.h"
#include "service/route.h"

namespace adbdeck {

// `app_dir` holds templates/, static/ and the downloads' temp_downloads/.
// The lock routes use `lock`, which must outlive the table.
RouteTable all_routes(const std::filesystem::path& app_dir, Lock& lock);

}  // namespace adbdeck
