// File names that come from the browser or from a device path.
#pragma once

#include <string>
#include <string_view>

namespace adbdeck {

// One safe file-name component from any text: the part after the last "/"
// or "\" (browsers may send a whole client path), without control
// characters, without blanks at either end; "." and ".." become empty. The
// result may be empty; callers that need a name refuse that.
std::string sanitize_file_name(std::string_view name);

// The text a refused empty name is answered with.
inline constexpr const char* kEmptyNameMessage =
    "Invalid file name: nothing is left of it once path separators, control characters "
    "and surrounding blanks are removed";

// The part of a device path after its last "/", or "download" when that
// part is empty.
std::string download_name_of(std::string_view device_path);

}  // namespace adbdeck
