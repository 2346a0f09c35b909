// The service's whole route table, gathered from the subsystems.
#pragma once

#include <filesystem>

#include "service/route.h"

namespace adbdeck {

// `app_dir` holds templates/, static/ and the downloads' temp_downloads/.
RouteTable all_routes(const std::filesystem::path& app_dir);

}  // namespace adbdeck
