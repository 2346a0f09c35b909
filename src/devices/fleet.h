// Every device of every configured adb server. adb already spreads devices
// over hosts (an adb server on each, reached with -H/-P); the fleet only asks
// those servers, each at once and each within its own time limit, and gives
// every (server, serial) a stable id that requests choose by.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_bridge/adb_target.h"
#include "devices/listing.h"
#include "devices/summary.h"

namespace adbdeck {

// How long one server may take to list its devices; a server that refuses
// or hangs gets its error and never delays the others.
inline constexpr std::chrono::seconds kServerListingLimit{5};
// Choosing a device for a request reuses a listing this young, so that a
// page and the calls it makes share one listing per server.
inline constexpr std::chrono::milliseconds kRecentListingAge{1000};

struct FleetServer {
  std::optional<AdbServer> address;  // none: adb's default server
  std::string name;                  // as shown: "lab-2:5037"
};

struct FleetDevice {
  std::string id;
  size_t server = 0;  // index into Fleet::servers()
  ListedDevice listed;
  AdbTarget target;
};

struct FleetListing {
  std::vector<FleetDevice> devices;                 // server by server, as listed
  std::vector<std::optional<std::string>> errors;   // per server; none: it answered
};

// The id of a (server, serial): stable across restarts, opaque, and the
// only form in which a request names a device.
std::string device_id(const std::string& server_key, const std::string& serial);

// "Pixel 7 (R58M1 on lab-2:5037)": a device named for people.
std::string device_name(const FleetDevice& device, const FleetServer& server);

// The name of adb's default server as adb itself finds it from ADB_SERVER_SOCKET,
// ANDROID_ADB_SERVER_ADDRESS and ANDROID_ADB_SERVER_PORT.
std::string default_server_name();

class Fleet {
 public:
  // `servers` empty: adb's default server alone, named `default_name`.
  Fleet(DeviceBridges& bridges, std::vector<AdbServer> servers,
        std::string default_name = default_server_name());

  const std::vector<FleetServer>& servers() const { return servers_; }
  // No server was named: adb's default one serves, as for a single phone.
  bool default_server_only() const { return !servers_.front().address; }

  // Asks every server now, all at once.
  FleetListing list();
  // A listing at most kRecentListingAge old; callers arriving while one is
  // being made wait for it instead of asking again.
  FleetListing recent();
  // A device listed at some time since start, by id.
  std::optional<FleetDevice> remembered(const std::string& id);

  DeviceBridge& bridge(const AdbTarget& target) { return bridges_.device(target); }

  // Model, version, battery and storage of a ready device (one adb start).
  DeviceSummary summary(const FleetDevice& device);

  // {"devices": [{"id", "server", "serial", "state", "model",
  //   "android_version", "battery_level", "storage_used_percent"}],
  //  "servers": [{"server", "error"}]}; the summaries of ready devices are
  // read at once, the others' members are null.
  nlohmann::json list_with_summaries();

 private:
  std::optional<std::string> list_server(size_t index, std::vector<FleetDevice>& out);

  DeviceBridges& bridges_;
  std::vector<FleetServer> servers_;

  std::mutex mutex_;
  std::map<std::string, FleetDevice> seen_;  // every device listed since start
  std::shared_ptr<const FleetListing> recent_;
  std::chrono::steady_clock::time_point recent_at_;
  std::mutex refresh_mutex_;  // held while recent() makes a new listing
};

}  // namespace adbdeck
