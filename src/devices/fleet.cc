/*
 * Turns the adb servers' listings into devices with hashed ids and keeps them for later requests.
 * list() runs list_server() for each server, joins the results in server order, then stores them
 * under mutex_: recent() hands out the whole listing while it is young, and remembered() finds
 * single devices by id. list_with_summaries() makes a new listing first and then reads the ready
 * devices in parallel. The threads read servers_ without a lock because it is not changed after
 * construction, and they call bridges_ at the same time, so it must allow that.
 */
#include "devices/fleet.h"

#include <cstdint>
#include <cstdlib>
#include <future>

#include "base/text.h"
#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"

namespace adbdeck {
namespace {

// Hashed into ids in place of the shown name, so a default server's devices keep their ids when
// the environment changes that name.
constexpr const char* kDefaultServerKey = "default";

std::string server_key(const FleetServer& server) {
  return server.address ? server.address->text() : kDefaultServerKey;
}

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// What a server's failed listing says, in words.
std::string listing_error(const CommandResult& result) {
  // A timeout is recognised by its exact text, before trimming, and reported with the limit: "No
  // answer within 5 s".
  if (result.text == kTimedOut)
    return "No answer within " + std::to_string(kServerListingLimit.count()) + " s";
  std::string text = trim(result.text);
  if (text.starts_with("Error: ")) text = trim(text.substr(7));
  return text.empty() ? "The adb server failed without saying why" : text;
}

}  // namespace

std::string device_id(const std::string& server_key, const std::string& serial) {
  // FNV-1a, 64 bits: stable across runs and hosts; the id only has to tell
  // apart the few devices of one fleet, and it is checked against the
  // listing before any use, so it needs no secrecy.
  uint64_t hash = 14695981039346656037ull;
  // Each byte is XORed in before the multiplication, the order that makes it FNV-1a; overflow
  // wraps modulo 2^64. Changing any of this changes every id, including those kept in browsers'
  // cookies. Taking bytes as unsigned char avoids sign extension above 0x7F.
  auto mix = [&hash](std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  mix(server_key);
  // The separator keeps the boundary in the hash: without it "a:1" with "2b" and "a:12" with "b"
  // would both hash "a:12b".
  mix(std::string_view("\n", 1));
  mix(serial);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(16, '0');
  // Writes the lowest four bits last and works forwards, so small hashes keep their leading zeros
  // and an id has 16 digits in every case.
  for (int i = 15; i >= 0; --i, hash >>= 4) id[i] = kHex[hash & 15];
  return id;
}

std::string device_name(const FleetDevice& device, const FleetServer& server) {
  std::string model = device.listed.model;
  for (char& c : model)
    if (c == '_') c = ' ';
  std::string where = device.listed.serial + " on " + server.name;
  return model.empty() ? where : model + " (" + where + ")";
}

// The socket variable, if not empty, is taken whole and the other two are ignored. Otherwise host
// and port fall back separately, empty counting as unset: with just the port set to 5038 the name
// is "localhost:5038".
std::string default_server_name() {
  if (const char* socket = std::getenv("ADB_SERVER_SOCKET"); socket && *socket) return socket;
  const char* host = std::getenv("ANDROID_ADB_SERVER_ADDRESS");
  const char* port = std::getenv("ANDROID_ADB_SERVER_PORT");
  return std::string(host && *host ? host : "localhost") + ":" + (port && *port ? port : "5037");
}

// servers_ gets at least one entry either way, which default_server_only() relies on when it reads
// the front.
Fleet::Fleet(DeviceBridges& bridges, std::vector<AdbServer> servers, std::string default_name)
    : bridges_(bridges) {
  if (servers.empty()) {
    servers_.push_back({std::nullopt, std::move(default_name)});
  } else {
    for (auto& s : servers) servers_.push_back({s, s.text()});
  }
}

// Returns the error, or nothing on success, and adds to `out` only on success. It runs on several
// threads at once, each with its own index and vector.
std::optional<std::string> Fleet::list_server(size_t index, std::vector<FleetDevice>& out) {
  const FleetServer& server = servers_[index];
  RunOptions options;
  options.time_limit = kServerListingLimit;
  options.output_limit = 1 << 20;
  CommandResult result;
  try {
    result = bridges_.device({server.address, ""}).run_adb_command({"devices", "-l"}, options);
  } catch (const DeviceBusy& e) {
    // A busy bridge becomes this server's error, so the other servers' results are still
    // delivered.
    return std::string(e.what());
  }
  if (result.failed) return listing_error(result);
  for (ListedDevice& listed : parse_device_listing(result.text)) {
    FleetDevice d;
    d.id = device_id(server_key(server), listed.serial);
    d.server = index;
    d.target = {server.address, listed.serial};
    // Comes after the id and target are made, since both copy the serial that this move takes
    // away.
    d.listed = std::move(listed);
    out.push_back(std::move(d));
  }
  return std::nullopt;
}

FleetListing Fleet::list() {
  const size_t n = servers_.size();
  // Sized before any thread starts: each thread then writes to its own element, and nothing moves
  // the elements meanwhile.
  std::vector<std::vector<FleetDevice>> found(n);
  FleetListing listing;
  listing.errors.resize(n);
  if (n == 1) {
    listing.errors[0] = list_server(0, found[0]);
  } else {
    // Each server on a thread of its own: the slowest one bounds the whole.
    std::vector<std::future<std::optional<std::string>>> pending;
    for (size_t i = 0; i < n; ++i)
      pending.push_back(std::async(std::launch::async, [this, i, &found] {
        return list_server(i, found[i]);
      }));
    // Waits in server order whatever order they finish in. Should get() throw, the remaining
    // futures wait for their threads when destroyed, before `found` goes away.
    for (size_t i = 0; i < n; ++i) listing.errors[i] = pending[i].get();
  }
  for (auto& part : found)
    for (auto& d : part) listing.devices.push_back(std::move(d));

  // Taken only once adb has answered, so remembered() is not held up by a slow server.
  std::lock_guard lock(mutex_);
  // A device listed again replaces its older record; one that is gone keeps its last.
  for (const auto& d : listing.devices) seen_[d.id] = d;
  recent_ = std::make_shared<const FleetListing>(listing);
  recent_at_ = std::chrono::steady_clock::now();
  return listing;
}

// Callers queue on refresh_mutex_, and those who waited then find the new listing young enough.
// The inner lock must end before list() is called, because list() takes mutex_ itself and the
// mutex is not recursive.
FleetListing Fleet::recent() {
  std::lock_guard one_maker(refresh_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (recent_ && std::chrono::steady_clock::now() - recent_at_ < kRecentListingAge)
      return *recent_;
  }
  return list();
}

std::optional<FleetDevice> Fleet::remembered(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = seen_.find(id);
  if (it == seen_.end()) return std::nullopt;
  return it->second;
}

// A failed command gives an empty summary, but DeviceBusy passes through to the caller.
DeviceSummary Fleet::summary(const FleetDevice& device) {
  RunOptions options;
  options.time_limit = kServerListingLimit;
  CommandResult r = bridges_.device(device.target).run_adb_command(fixed_command(kSummaryCommand), options);
  if (r.failed) return {};
  return parse_device_summary(r.text);
}

nlohmann::json Fleet::list_with_summaries() {
  FleetListing listing = list();
  // Every ready device's summary at once, each its own adb start.
  std::vector<std::future<DeviceSummary>> summaries;
  for (const auto& d : listing.devices) {
    if (!is_ready(d.listed)) {
      // An empty future holds the place, so that summaries[i] belongs to devices[i].
      summaries.emplace_back();
      continue;
    }
    // `d` refers into listing.devices, which is not changed while the threads run and is destroyed
    // after the futures.
    summaries.push_back(std::async(std::launch::async, [this, &d] {
      try {
        return summary(d);
      } catch (const DeviceBusy&) {
        return DeviceSummary{};
      }
    }));
  }
  nlohmann::json devices = nlohmann::json::array();
  for (size_t i = 0; i < listing.devices.size(); ++i) {
    const FleetDevice& d = listing.devices[i];
    // get() on an empty future is not allowed, hence the test with valid(). The model reported
    // below comes from this summary and not from the listing, so a ready device whose summary
    // failed shows null.
    DeviceSummary s = summaries[i].valid() ? summaries[i].get() : DeviceSummary{};
    devices.push_back({{"id", d.id},
                       {"server", servers_[d.server].name},
                       {"serial", d.listed.serial},
                       {"state", d.listed.state},
                       {"model", or_null(s.model)},
                       {"android_version", or_null(s.android_version)},
                       {"battery_level", or_null(s.battery_level)},
                       {"storage_used_percent", or_null(s.storage_used_percent)}});
  }
  nlohmann::json servers = nlohmann::json::array();
  for (size_t i = 0; i < servers_.size(); ++i)
    servers.push_back({{"server", servers_[i].name}, {"error", or_null(listing.errors[i])}});
  return {{"devices", std::move(devices)}, {"servers", std::move(servers)}};
}

}  // namespace adbdeck
