// The clock that sessions and the throttle read: steady time, replaceable so
// tests can move it on instead of sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace adbdeck {

using LockClock = std::function<std::chrono::steady_clock::time_point()>;

inline LockClock steady_lock_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace adbdeck
