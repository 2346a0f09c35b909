// Scripted bridges per target, for the fleet's tests: each (server, serial)
// answers from its own script, and every target asked for is recorded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device_bridge/adb_target.h"
#include "device_bridge/scripted_bridge.h"

namespace adbdeck {

class ScriptedFleet : public DeviceBridges {
 public:
  ScriptedBridge& at(const AdbTarget& target) {
    std::lock_guard lock(mutex_);
    auto& bridge = bridges_[target];
    if (!bridge) bridge = std::make_unique<ScriptedBridge>();
    return *bridge;
  }
  DeviceBridge& device(const AdbTarget& target) override {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(target);
    }
    return at(target);
  }
  // Every command any target ran, as "SERVER|SERIAL|words".
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [target, bridge] : bridges_)
      for (auto& call : bridge->calls())
        out.push_back((target.server ? target.server->text() : "") + "|" + target.serial + "|" + call);
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<AdbTarget, std::unique_ptr<ScriptedBridge>> bridges_;
  std::vector<AdbTarget> asked_;
};

}  // namespace adbdeck
