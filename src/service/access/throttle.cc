#include "service/access/throttle.h"

#include <algorithm>

namespace adbdeck {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

std::chrono::seconds round_up(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::ceil<std::chrono::seconds>(d);
  return s < std::chrono::seconds(1) ? std::chrono::seconds(1) : s;
}

}  // namespace

LoginThrottle::LoginThrottle(LockClock clock, ThrottleLimits limits)
    : clock_(std::move(clock)), limits_(limits), tokens_(limits.bucket_size), refilled_(clock_()) {}

void LoginThrottle::refill(TimePoint now) {
  double per_second = 1.0 / std::chrono::duration<double>(limits_.refill_every).count();
  tokens_ = std::min(limits_.bucket_size,
                     tokens_ + std::chrono::duration<double>(now - refilled_).count() * per_second);
  refilled_ = now;
}

std::chrono::seconds LoginThrottle::wait_before_attempt(std::string_view client) {
  TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  refill(now);
  std::chrono::steady_clock::duration wait{0};
  if (tokens_ < 1) {
    wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>((1 - tokens_) * std::chrono::duration<double>(limits_.refill_every).count()));
  }
  auto it = clients_.find(client);
  if (it != clients_.end() && it->second.next_attempt > now) wait = std::max(wait, it->second.next_attempt - now);
  return wait.count() > 0 ? round_up(wait) : std::chrono::seconds(0);
}

void LoginThrottle::record_failure(std::string_view client) {
  TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  refill(now);
  tokens_ = std::max(0.0, tokens_ - 1);
  std::erase_if(clients_, [&](const auto& kv) { return now - kv.second.last_failure >= limits_.forget_after; });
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
  c.failures = std::min(c.failures + 1, 30u);
  auto delay = limits_.base_delay * (1LL << (c.failures - 1));
  c.last_failure = now;
  c.next_attempt = now + std::min<std::chrono::seconds>(delay, limits_.max_delay);
}

void LoginThrottle::record_success(std::string_view client) {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(client);
  if (it != clients_.end()) clients_.erase(it);
}

}  // namespace adbdeck
