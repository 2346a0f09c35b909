// Device path rules of the file manager: how a requested folder is cleaned
// up, what its parent is, and how a path becomes one device-shell word.
#pragma once

#include <string>
#include <string_view>

namespace adbdeck {

// Drops every component that is exactly ".." together with its slash (so a
// request cannot climb with it, and "/sdcard/../data" reads
// "/sdcard/data"), and keeps names that merely contain two dots ("a..b");
// the result begins with "/". Other slashes stay as given.
std::string normalize_listing_path(std::string_view path);

// "/", "/sdcard", "/storage/emulated/0" and "/storage/self/primary" have the
// parent "/sdcard"; otherwise the path without its last component ("." and
// empty components ignored), under "/" or, for exactly two leading slashes,
// "//".
std::string get_parent_path(std::string_view path);

// The path as one word of the device shell, written so that no command can
// take it for an option: a path that begins with "-" gets "./" in front
// (the same file, relative to the same folder).
std::string device_path_word(std::string_view path);

// A folder path as one word that reaches the folder's contents even when
// the path is a link (/sdcard is one on every Android): with a "/" at its
// end, ls, find and du follow it; without, they describe the link itself.
std::string folder_word(std::string_view path);

}  // namespace adbdeck
