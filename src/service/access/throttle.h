// The slow-down for wrong passwords.
//
// Per client address, each wrong password doubles the wait before that
// address's next attempt is even checked (1 s, 2 s, 4 s, ... up to
// max_delay), forgotten after an hour without failures. During that wait
// the password is not looked at: answering a right one would tell a guesser
// which of its guesses was right, and the wait would slow nothing.
//
// Across all clients, wrong passwords draw on a bucket refilled at a fixed
// rate. While it is empty, a wrong password earns its address the longest
// wait at once: an attacker with many addresses then gets about one guess per
// address per max_delay. The bucket never refuses an attempt by itself, so a
// right password from an address that has not itself just guessed wrong is
// always checked and accepted: guessing elsewhere cannot lock the operator
// out.
//
// Waiting is answered (429 with Retry-After), never slept in a request thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "service/access/clock.h"

namespace adbdeck {

struct ThrottleLimits {
  std::chrono::seconds base_delay{1};
  std::chrono::seconds max_delay{std::chrono::minutes(5)};
  std::chrono::seconds forget_after{std::chrono::hours(1)};
  double bucket_size = 20;               // wrong passwords allowed in a burst
  std::chrono::seconds refill_every{6};  // one more per this
  size_t max_clients = 4096;             // the stalest record goes first
};

enum class AttemptOutcome { kAccepted, kRejected, kThrottled };

struct AttemptVerdict {
  AttemptOutcome outcome = AttemptOutcome::kRejected;
  // kThrottled: how long until this address may try again; kRejected: the
  // wait that this wrong password has just earned.
  std::chrono::seconds retry_after{0};
};

class LoginThrottle {
 public:
  LoginThrottle(LockClock clock, ThrottleLimits limits);

  // One attempt from `client`, as one step: the address's wait is looked up,
  // `matches` is asked (at most once, never while the address must wait),
  // and the outcome is recorded, so simultaneous attempts from one address
  // cannot all slip through before the first failure is written down.
  AttemptVerdict attempt(std::string_view client, const std::function<bool()>& matches);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Client {
    unsigned failures = 0;
    TimePoint last_failure, next_attempt;
  };
  void refill(TimePoint now);
  std::chrono::seconds record_failure(std::string_view client, TimePoint now);

  LockClock clock_;
  ThrottleLimits limits_;
  std::mutex mutex_;
  std::map<std::string, Client, std::less<>> clients_;
  double tokens_;
  TimePoint refilled_;
};

}  // namespace adbdeck
