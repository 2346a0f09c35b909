/*
 * Works on path text alone, without asking the device. Two functions split a path at its slashes,
 * one to drop ".." components and one to find the parent; the other two turn a path into a quoted
 * shell word, folder_word by handing its adjusted path on to device_path_word.
 */
#include "files/paths.h"

#include <vector>

#include "device_bridge/command_line.h"

namespace adbdeck {

std::string normalize_listing_path(std::string_view path) {
  // Each ".." goes together with the slash that joined it, so "/a/../b"
  // reads "/a/b" and no doubled slash is left where it stood.
  std::string out;
  bool first = true;
  size_t start = 0;
  // The "<=" allows one more round after a final slash, so "/a/" splits into "", "a" and "" and is
  // joined again as "/a/".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view component = path.substr(start, slash - start);
    if (component != "..") {
      if (!first) out += '/';
      out += component;
      first = false;
    }
    start = slash + 1;
  }
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

std::string get_parent_path(std::string_view path) {
  if (path == "/" || path == "/sdcard" || path == "/storage/emulated/0" ||
      path == "/storage/self/primary") {
    return "/sdcard";
  }
  std::string root = "/";
  if (path.size() >= 2 && path.substr(0, 2) == "//" && (path.size() == 2 || path[2] != '/'))
    root = "//";
  std::vector<std::string_view> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view c = path.substr(start, slash - start);
    if (!c.empty() && c != ".") components.push_back(c);
    start = slash + 1;
  }
  // A lone component, or none, leaves just the root: "/data" gives "/", "//data" gives "//". From
  // here on there are at least two components.
  if (components.size() <= 1) return root;
  std::string parent = root;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    if (i > 0) parent += '/';
    parent += components[i];
  }
  return parent;
}

std::string device_path_word(std::string_view path) {
  if (!path.empty() && path[0] == '-') return quote_for_device_shell("./" + std::string(path));
  return quote_for_device_shell(path);
}

std::string folder_word(std::string_view path) {
  // The empty path names no folder; it must not become "/".
  if (path.empty() || path.back() == '/') return device_path_word(path);
  return device_path_word(std::string(path) + "/");
}

}  // namespace adbdeck
