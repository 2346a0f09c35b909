// The slow-down for wrong passwords.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "service/access/clock.h"

namespace adbdeck {

// Wrong passwords are slowed down in two ways. Per client address, each
// failure doubles the wait before the next attempt is even checked (1 s, 2 s,
// 4 s, ... up to max_delay), forgotten after an hour without failures; this
// stops one client's guessing without locking out the operator elsewhere.
// Across all clients, failures draw on a bucket refilled at a fixed rate,
// which bounds the guessing rate of an attacker with many addresses. Waiting
// is answered (429 with Retry-After), never slept in a request thread.
struct ThrottleLimits {
  std::chrono::seconds base_delay{1};
  std::chrono::seconds max_delay{std::chrono::minutes(5)};
  std::chrono::seconds forget_after{std::chrono::hours(1)};
  double bucket_size = 20;                  // failures allowed in a burst
  std::chrono::seconds refill_every{6};     // one more failure per this
  size_t max_clients = 4096;                // the stalest record goes first
};

class LoginThrottle {
 public:
  LoginThrottle(LockClock clock, ThrottleLimits limits);
  // Zero when an attempt may be checked now, else how long to wait.
  std::chrono::seconds wait_before_attempt(std::string_view client);
  void record_failure(std::string_view client);
  void record_success(std::string_view client);

 private:
  struct Client {
    unsigned failures = 0;
    std::chrono::steady_clock::time_point last_failure, next_attempt;
  };
  void refill(std::chrono::steady_clock::time_point now);

  LockClock clock_;
  ThrottleLimits limits_;
  std::mutex mutex_;
  std::map<std::string, Client, std::less<>> clients_;
  double tokens_;
  std::chrono::steady_clock::time_point refilled_;
};

}  // namespace adbdeck
