// The service's whole route table, gathered from the subsystems.
#pragma once

#include "service/route.h"

namespace adbdeck {

RouteTable all_routes();

}  // namespace adbdeck
