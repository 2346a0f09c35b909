// The maintenance page and its three actions, the lock page and the way to
// lock again. The lock routes use the one Lock that main owns.
#pragma once

#include "service/access/lock.h"
#include "service/route.h"

namespace adbdeck {

RouteTable maintenance_routes();

// /lockscreen (GET and POST, public) and POST /lock (ends the session).
RouteTable lock_routes(Lock& lock);

}  // namespace adbdeck
