// The service's whole route table, gathered from the subsystems.
#pragma once

#include "overview/lock.h"
#include "service/route.h"

namespace adbdeck {

// The lock routes use `lock`, which must outlive the table.
RouteTable all_routes(Lock& lock);

}  // namespace adbdeck
