// The app manager's and the permission audit's routes: thin handlers over
// app_manager.h, app_info.h and permission_audit.h.
#pragma once

#include "service/route.h"

namespace adbdeck {

RouteTable apps_routes();

}  // namespace adbdeck
