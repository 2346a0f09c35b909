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
// Whether adb, given `wanted` as the serial to use, picks the device listed
// as `listed`. A network device is listed as host:port; adb also takes it
// with "tcp:" in front, or without its port.
bool same_device(std::string_view listed, std::string_view wanted);

bool has_ready_device(std::string_view devices_output, std::string_view wanted_serial = {});

}  // namespace adbdeck
