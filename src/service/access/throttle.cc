/*
 * Decides login attempts by combining a wait per client with a token bucket shared by all clients.
 * attempt refills the bucket, drops old records and turns away a client still waiting; otherwise
 * it asks the password check, and a failure goes through record_failure, which sets the next wait.
 * One mutex is held throughout, the check included, so the callback must not call back into the
 * same throttle.
 */
#include "service/access/throttle.h"

#include <algorithm>

namespace adbdeck {
namespace {

std::chrono::seconds round_up(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::ceil<std::chrono::seconds>(d);
  return s < std::chrono::seconds(1) ? std::chrono::seconds(1) : s;
}

}  // namespace

// refilled_ calls the member clock_, which is declared earlier and so already set.
LoginThrottle::LoginThrottle(LockClock clock, ThrottleLimits limits)
    : clock_(std::move(clock)), limits_(limits), tokens_(limits.bucket_size), refilled_(clock_()) {}

void LoginThrottle::refill(TimePoint now) {
  double per_second = 1.0 / std::chrono::duration<double>(limits_.refill_every).count();
  // Tokens are fractional: at one per 6 s, 3 s add 0.5.
  tokens_ = std::min(limits_.bucket_size,
                     tokens_ + std::chrono::duration<double>(now - refilled_).count() * per_second);
  refilled_ = now;
}

AttemptVerdict LoginThrottle::attempt(std::string_view client, const std::function<bool()>& matches) {
  TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  refill(now);
  std::erase_if(clients_, [&](const auto& kv) { return now - kv.second.last_failure >= limits_.forget_after; });
  auto it = clients_.find(client);
  // An early attempt neither lengthens the wait nor draws a token.
  if (it != clients_.end() && it->second.next_attempt > now)
    return {AttemptOutcome::kThrottled, round_up(it->second.next_attempt - now)};
  if (matches()) {
    if (it != clients_.end()) clients_.erase(it);
    return {AttemptOutcome::kAccepted, std::chrono::seconds(0)};
  }
  return {AttemptOutcome::kRejected, record_failure(client, now)};
}

std::chrono::seconds LoginThrottle::record_failure(std::string_view client, TimePoint now) {
  // Many wrong passwords everywhere: this address waits the longest at once.
  bool storm = tokens_ < 1;
  tokens_ = std::max(0.0, tokens_ - 1);
  auto it = clients_.find(client);
  if (it == clients_.end()) {
    if (clients_.size() >= limits_.max_clients) {
      clients_.erase(std::min_element(clients_.begin(), clients_.end(), [](const auto& a, const auto& b) {
        return a.second.last_failure < b.second.last_failure;
      }));
    }
    it = clients_.emplace(std::string(client), Client{}).first;
  }
  Client& c = it->second;
  // The cap of 30 keeps the shift below at 29 or less. With a 1 s base, the third failure gives 1
  // << 2, or 4 s.
  c.failures = std::min(c.failures + 1, 30u);
  std::chrono::seconds delay = std::min<std::chrono::seconds>(limits_.base_delay * (1LL << (c.failures - 1)),
                                                              limits_.max_delay);
  if (storm) delay = limits_.max_delay;
  c.last_failure = now;
  c.next_attempt = now + delay;
  return delay;
}

}  // namespace adbdeck
