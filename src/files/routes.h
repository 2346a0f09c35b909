// The file manager's routes: the page, listings, operations, transfers and
// the two storage diagnostics. The handlers only read the request and write
// the answer; the work is in listing.h, operations.h, transfer.h and
// diagnostics.h.
#pragma once

#include <filesystem>

#include "service/route.h"

namespace adbdeck {

// `download_folder` holds each download's temporary copy (the service's
// temp_downloads/). It is made by the first download.
RouteTable files_routes(const std::filesystem::path& download_folder);

}  // namespace adbdeck
