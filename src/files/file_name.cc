/*
 * Cuts the folders off a path to leave a file name, cleaning it in one function and keeping it as
 * it stands in the other.
 */
#include "files/file_name.h"

namespace adbdeck {

std::string sanitize_file_name(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    out += c;
  }
  size_t b = out.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  out = out.substr(b, out.find_last_not_of(' ') - b + 1);
  // Tested last, because " .. " turns into ".." only once its blanks are gone.
  if (out == "." || out == "..") return "";
  return out;
}

std::string download_name_of(std::string_view device_path) {
  auto slash = device_path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? device_path : device_path.substr(slash + 1);
  return last.empty() ? "download" : std::string(last);
}

}  // namespace adbdeck
