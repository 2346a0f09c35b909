// The fleet's routes: the fleet page, its data, and the picker's choice.
#pragma once

#include "devices/fleet.h"
#include "service/route.h"

namespace adbdeck {

// `fleet` must outlive the table.
RouteTable devices_routes(Fleet& fleet);

// Where the picker may send the browser back to: a path of this service
// ("/files"), never another site ("//host", "/\host") nor a scheme.
std::string local_destination(const std::string& next);

}  // namespace adbdeck
