// What the device does for each stream: shell commands, sync (file
// transfer), and root requests from the su client. Every command runs
// through the device's sandbox launcher.
#pragma once

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "transport.h"

namespace simdevice {

struct SlowRule {
  std::regex pattern;
  double seconds;
};

struct DeviceConfig {
  std::string launcher;   // device-exec
  std::string root;       // the device tree
  bool rooted = false;
  std::string su_socket;  // unix socket the su client talks to
  std::string su_bin;     // the su client, installed in rooted devices
  // Host uids whose su requests are served (the sandbox's shell user and
  // root as the host sees them); every other peer is turned away.
  std::vector<unsigned> su_peer_uids;
  std::vector<SlowRule> slow;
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
  Services(DeviceConfig config, Recorder* recorder);
  // Starts the service named by an OPEN; false when unknown.
  bool Open(std::shared_ptr<Stream> stream, std::string_view service);
  // Serves su clients on config.su_socket until the process ends.
  void ServeSu(int listen_fd);

  // argv for running argv_inside in the sandbox.
  std::vector<std::string> Launch(bool as_root, std::vector<std::string> argv_inside) const;
  std::vector<std::string> LaunchEnv() const;

 private:
  void RunShell(std::shared_ptr<Stream> stream, int mode, std::string command);
  void RunSync(std::shared_ptr<Stream> stream);
  void RunSu(int client_fd);
  void Record(const std::string& service, const std::string& command) {
    if (recorder_) recorder_->Record(service, command);
  }

  DeviceConfig config_;
  Recorder* recorder_;
};

}  // namespace simdevice
