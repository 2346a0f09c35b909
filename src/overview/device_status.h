// Small JSON routes beside the dashboard that its page polls: thin handlers
// over status_facts.h (the device-missing page waits on the presence one).
#pragma once

#include "overview/status_facts.h"
#include "service/route.h"

namespace adbdeck {

RouteTable device_status_routes();

}  // namespace adbdeck
