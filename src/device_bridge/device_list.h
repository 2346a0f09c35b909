// Reading `adb devices` output.
#pragma once

#include <string_view>

namespace adbdeck {

// True when some line after the header has the state column exactly
// "device": attached, online and authorised. Lines for unauthorized, offline
// or other states never count, whatever their serial number says.
bool has_ready_device(std::string_view devices_output);

}  // namespace adbdeck
