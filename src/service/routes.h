// The service's whole route table, gathered from the subsystems.
#pragma once

#include "devices/fleet.h"
#include "service/access/lock.h"
#include "service/route.h"

namespace adbdeck {

// The lock routes use `lock`, the fleet's routes `fleet`; both must outlive
// the table.
RouteTable all_routes(Lock& lock, Fleet& fleet);

}  // namespace adbdeck
