// For the apps tests: the host-shell bridge with the package tools a phone
// has and the host lacks. `dumpsys package NAME` prints the dump given for
// NAME (or fails as told), and `pm list packages` prints the user listing,
// so lookups and device scripts run in a real shell, with pipes, grep's "no
// match" and exit statuses as on a phone.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/local_shell_bridge.h"
#include "support/test_support.h"

namespace adbdeck::testing {

class PackagePhone {
 public:
  PackagePhone() : shell_(scratch_.dir()) {
    std::filesystem::create_directories(scratch_.dir() / "dumps");
    const std::string folder = "'" + scratch_.dir().string() + "'";
    shell_.tool("dumpsys",
                "D=" + folder + "/dumps\n"
                "[ \"$1\" = package ] || exit 1\n"
                "if [ -f \"$D/$2.status\" ]; then cat \"$D/$2.err\" >&2; exit $(cat \"$D/$2.status\"); fi\n"
                "if [ -f \"$D/$2.txt\" ]; then cat \"$D/$2.txt\"; else echo \"Unable to find package: $2\"; fi");
    shell_.tool("pm", "cat " + folder + "/user-listing.txt");
    user_listing("");
  }

  void dump(const std::string& package, const std::string& text) { write("dumps/" + package + ".txt", text); }
  // `dumpsys package NAME` prints `err` on standard error and exits `status`.
  void failing_dump(const std::string& package, int status, const std::string& err) {
    write("dumps/" + package + ".status", std::to_string(status));
    write("dumps/" + package + ".err", err);
  }
  void user_listing(const std::string& text) { write("user-listing.txt", text); }

  LocalShellBridge& bridge() { return shell_; }
  // Every command so far.
  std::vector<std::string> calls() const { return shell_.calls(); }

 private:
  void write(const std::string& name, const std::string& text) { scratch_.file(name, text); }

  Scratch scratch_{"adbdeck-package-phone"};
  LocalShellBridge shell_;
};

}  // namespace adbdeck::testing
