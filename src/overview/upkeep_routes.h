// The maintenance page and its three actions, the lock page and the way to
// lock again. The lock routes use the one Lock that main owns.
#pragma once

#include "overview/lock.h"
#include "service/front_door.h"
#include "service/route.h"

namespace adbdeck {

RouteTable maintenance_routes();

// /lockscreen (GET and POST, public) and POST /lock (ends the session).
RouteTable lock_routes(Lock& lock);

// The access hook for ServerOptions::session_check: empty while no password
// is configured, so the service stays open as before.
SessionCheck lock_session_check(Lock& lock);

}  // namespace adbdeck
