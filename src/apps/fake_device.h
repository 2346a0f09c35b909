// A stand-in `adb` for tests: a shell script that runs each `adb shell`
// command line (or the script on its standard input) in the host's /bin/sh,
// with `dumpsys package` and `pm list packages -3` answered from files. Used
// through the real AdbBridge, so exit statuses, grep's "no match" and the
// failure flag behave as with a phone.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_bridge/adb_bridge.h"

namespace adbdeck::testing {

class FakeDevice {
 public:
  FakeDevice() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "adbdeck-fake-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir_ / "dumps");
    write("prelude",
          "D='" + dir_.string() + "'\n"
          "dumpsys() {\n"
          "  [ \"$1\" = package ] || return 1\n"
          "  if [ -f \"$D/dumps/$2.status\" ]; then cat \"$D/dumps/$2.err\" >&2; return $(cat \"$D/dumps/$2.status\"); fi\n"
          "  if [ -f \"$D/dumps/$2.txt\" ]; then cat \"$D/dumps/$2.txt\"; else echo \"Unable to find package: $2\"; fi\n"
          "}\n"
          "pm() { cat \"$D/user-listing.txt\"; }\n");
    write("user-listing.txt", "");
    write("adb",
          "#!/bin/sh\n"
          "D='" + dir_.string() + "'\n"
          "printf '%s\\n' \"$*\" >> \"$D/calls\"\n"
          "[ \"$1\" = shell ] || exit 1\n"
          "shift\n"
          "if [ \"$*\" = sh ]; then { cat \"$D/prelude\"; cat; } | sh; exit $?; fi\n"
          "exec sh -c \". '$D/prelude'\n$*\"\n");
    std::filesystem::permissions(dir_ / "adb", std::filesystem::perms::owner_all);
    bridge_ = std::make_unique<AdbBridge>((dir_ / "adb").string());
  }
  ~FakeDevice() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void dump(const std::string& package, const std::string& text) { write("dumps/" + package + ".txt", text); }
  // `dumpsys package NAME` prints `err` on standard error and exits `status`.
  void failing_dump(const std::string& package, int status, const std::string& err) {
    write("dumps/" + package + ".status", std::to_string(status));
    write("dumps/" + package + ".err", err);
  }
  void user_listing(const std::string& text) { write("user-listing.txt", text); }

  AdbBridge& bridge() { return *bridge_; }
  // Argument lines of every adb run so far.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "calls");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
  std::unique_ptr<AdbBridge> bridge_;
};

}  // namespace adbdeck::testing
