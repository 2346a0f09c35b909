// File transfers spoken straight to the adb server over its socket, as the
// adb program itself does: "host:transport:SERIAL", then "sync:", then RECV
// (a download, handed on piece by piece as it arrives) or SEND (an upload,
// fed piece by piece as it comes). No adb process and no copy on the host
// disk; memory stays at one piece whatever the file's size.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "device_bridge/adb_target.h"
#include "device_bridge/bridge.h"

namespace adbdeck {

// Where a target's adb server listens: the target's own server, else what
// adb reads from the environment (ADB_SERVER_SOCKET "tcp:[HOST:]PORT",
// else ANDROID_ADB_SERVER_ADDRESS and ANDROID_ADB_SERVER_PORT), else
// localhost:5037. nullopt, with the reason in `why`, for a socket spec this
// client cannot reach (a local socket) or a malformed one.
struct ServerEndpoint {
  std::string host;
  uint16_t port = 0;
  bool operator==(const ServerEndpoint&) const = default;
};
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<ServerEndpoint> server_endpoint(const AdbTarget& target, const EnvLookup& env,
                                              std::string* why);
// The serial the transport request names: the target's, else ANDROID_SERIAL,
// else none (any single device), as adb picks.
std::string transport_serial(const AdbTarget& target, const EnvLookup& env);
// The process environment.
std::optional<std::string> process_env(const char* name);

// The sockets of the transfers under way, so that shutdown ends them at
// once (shutdown() wakes a transfer blocked on its socket) and refuses new
// ones.
class SocketRegistry {
 public:
  bool add(int fd);  // false once closed
  void remove(int fd);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::set<int> fds_;
  bool closed_ = false;
};

struct SyncOptions {
  std::chrono::milliseconds time_limit{60000};
  std::stop_token stop;
  SocketRegistry* sockets = nullptr;
  EnvLookup env = process_env;
};

// Downloads `device_path`: every DATA piece goes to `consumer` as it
// arrives (false from it ends the transfer: "Error: Command stopped").
// Failures as the bridge reports them: the server's or device's refusal
// (kExitStatus, "Error: " and its message), the time limit, a stop.
CommandResult sync_pull(const AdbTarget& target, const std::string& device_path,
                        const OutputConsumer& consumer, const SyncOptions& options);

// Uploads to `device_path` with `mode` what `source` yields until it
// returns false; DONE then asks the device to keep the file. A source that
// throws breaks the transfer off without DONE (the device drops what it
// had) and the exception passes on.
CommandResult sync_push(const AdbTarget& target, const std::string& device_path, uint32_t mode,
                        const InputSource& source, const SyncOptions& options);

}  // namespace adbdeck
