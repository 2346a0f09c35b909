// What the device does for each stream: shell commands, sync (file
// transfer), and root requests from the su client. Every command runs
// through the device's sandbox launcher.
#pragma once

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "process.h"
#include "spawner_client.h"
#include "transport.h"

namespace simdevice {

// A delay for the shell commands whose text matches `pattern`.
struct SlowRule {
  std::regex pattern;
  double seconds;
};

struct DeviceConfig {
  std::string launcher;   // device-exec
  std::string root;       // the device tree
  bool rooted = false;
  // adbd runs as root (what `adb root` does on a debuggable build): every
  // shell command and file transfer runs as root.
  bool adbd_root = false;
  std::string su_socket;  // unix socket the su client talks to
  std::string su_bin;     // the su client, installed in rooted devices
  // Host uids whose su requests are served (the sandbox's shell user and
  // root as the host sees them); every other peer is turned away.
  std::vector<unsigned> su_peer_uids;
  // The spawner binary (bound into the sandbox); empty: a new sandbox for
  // every command.
  std::string spawner_bin;
  // Matching commands wait this long before they start.
  std::vector<SlowRule> slow;
  // Matching commands' output is let through a line at a time, this long
  // apart: a command that works through many items slowly (a scan hashing
  // a large storage) stays under way with part of its output delivered.
  std::vector<SlowRule> pace;
  // File data over sync (RECV and SEND) moves at most this many bytes a
  // second, as through a USB link; 0: as fast as the host allows.
  double link_bytes_per_second = 0;
};

// Appends one JSON line per request to the record file.
class Recorder {
 public:
  explicit Recorder(const std::string& path);
  ~Recorder();
  void Record(const std::string& service, const std::string& command);

 private:
  std::mutex mu_;
  FILE* file_ = nullptr;
};

class Services {
 public:
  // Every host process the services start is tracked by `children` (when
  // given), so that a stopping daemon can end them all.
  Services(DeviceConfig config, Recorder* recorder, adbdeck::ChildTracker* children = nullptr);
  // Starts the service named by an OPEN; false when unknown.
  bool Open(std::shared_ptr<Stream> stream, std::string_view service);
  // Serves su clients on config.su_socket until the process ends.
  void ServeSu(int listen_fd);

  // argv for running argv_inside in the sandbox.
  std::vector<std::string> Launch(bool as_root, std::vector<std::string> argv_inside) const;
  std::vector<std::string> LaunchEnv() const;
  // Starts argv_inside in the sandbox as the shell user or root (through
  // the user's spawner when there is one, else a sandbox of its own).
  std::shared_ptr<Running> Start(bool as_root, const std::vector<std::string>& argv_inside, int in,
                                 int out, int err);
  Captured Capture(bool as_root, const std::vector<std::string>& argv_inside);
  double link_bytes_per_second() const { return config_.link_bytes_per_second; }

 private:
  void RunShell(std::shared_ptr<Stream> stream, int mode, std::string command);
  void RunSync(std::shared_ptr<Stream> stream);
  void RunSu(int client_fd);
  void Record(const std::string& service, const std::string& command) {
    if (recorder_) recorder_->Record(service, command);
  }

  // Rewrites the tree's uptime file, bound at /proc/uptime in a long-lived
  // sandbox, so that it keeps counting from the profile's boot time.
  void RefreshUptime();

  DeviceConfig config_;
  Recorder* recorder_;
  adbdeck::ChildTracker* children_;
  long long uptime_offset_cs_ = 0;
  int cpus_ = 8;
  std::string uptime_file_;
  std::unique_ptr<Spawner> shell_spawner_, root_spawner_;
};

}  // namespace simdevice
