// Building adb argument words. A fixed line has no outside values and is
// split at white space; a device shell line carries values quoted with
// quote_for_device_shell and reaches the device's shell as one word.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "device_bridge/bridge.h"

namespace adbdeck {

// Splits at every run of blanks, tabs and line breaks; no empty words.
Words fixed_command(std::string_view line);

// {"shell", line}: the line reaches the device's shell whole.
Words device_shell_command(std::string line);

// One word of the device's (POSIX-like) shell whose text is `value`,
// whatever characters it holds. The empty value becomes ''.
std::string quote_for_device_shell(std::string_view value);

// Thrown by run_adb_command_scan when its command fails.
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace adbdeck
