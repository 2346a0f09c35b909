// The file manager's routes: the page, listings, operations, transfers and
// the two storage diagnostics. The handlers only read the request and write
// the answer; the work is in listing.h, operations.h, transfer.h and
// diagnostics.h.
#pragma once

#include "service/route.h"

namespace adbdeck {

// Transfers stream between the browser and the device; nothing is kept on
// the host's disk.
RouteTable files_routes();

}  // namespace adbdeck
