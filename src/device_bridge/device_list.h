// Reading `adb devices` output.
#pragma once

#include <string_view>

namespace adbdeck {

// True when some line after the header has the state column exactly
// "device": attached, online and authorised. Lines for unauthorized, offline
// or other states never count, whatever their serial number says.
//
// With `wanted_serial` given (adb's ANDROID_SERIAL), only the device adb will
// then talk to counts: a listed serial equal to it, or, for a network
// device listed as host:port, the same host and port written as adb accepts
// them ("tcp:" before it, or the port left out).
bool has_ready_device(std::string_view devices_output, std::string_view wanted_serial = {});

}  // namespace adbdeck
