/*
 * Keeps signed-in sessions in memory and writes and parses the cookie that carries their tokens.
 * start files a session under the token's first part and stores the rest as its verifier; check
 * and end find it by the first part and then require the verifier to match. The session map is
 * shared between threads, so it is touched under the mutex. Expired sessions are removed when
 * start or check comes across them, not by a timer.
 */
#include "service/access/sessions.h"

#include <algorithm>
#include <stdexcept>

#include "base/random_token.h"
#include "base/text.h"

namespace adbdeck {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr size_t kTokenChars = 64;  // 256 bits in hex
constexpr size_t kIdChars = 16;

// True when both are equal; the time depends on the lengths only.
bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

SessionStore::SessionStore(LockClock clock, SessionLimits limits, std::function<std::string()> make_token)
    : clock_(std::move(clock)), limits_(limits), make_token_(std::move(make_token)) {
  // Two hex characters stand for one byte, hence half of kTokenChars. start throws if a generator
  // returns another length.
  if (!make_token_) make_token_ = [] { return random_hex(kTokenChars / 2); };
}

bool SessionStore::live(const Session& s, TimePoint now) const {
  // Both limits are strict: with a 10 minute idle limit, a session unused for exactly 10 minutes
  // has ended.
  return now - s.last_used < limits_.idle && now - s.started < limits_.lifetime;
}

std::string SessionStore::start() {
  std::string token = make_token_();
  if (token.size() != kTokenChars) throw std::logic_error("session token of the wrong size");
  TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  // Expired sessions go first, so a live one is evicted only if the store is still full.
  std::erase_if(sessions_, [&](const auto& kv) { return !live(kv.second, now); });
  // Stops one below the limit to leave room for the insert: with a limit of 3 and three live
  // sessions, one goes. The empty test ends the loop when the limit is 0.
  while (!sessions_.empty() && sessions_.size() >= limits_.max_sessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    });
    sessions_.erase(oldest);
  }
  sessions_[token.substr(0, kIdChars)] = Session{token.substr(kIdChars), now, now};
  return token;
}

bool SessionStore::check(std::string_view token) {
  if (token.size() != kTokenChars) return false;
  TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token.substr(0, kIdChars));
  if (it == sessions_.end()) return false;
  if (!live(it->second, now)) {
    sessions_.erase(it);
    return false;
  }
  // A wrong verifier returns before last_used changes, so guessing at an id cannot prolong its
  // session.
  if (!equal_constant_time(it->second.verifier, token.substr(kIdChars))) return false;
  // started stays as it was, so steady use cannot stretch the lifetime.
  it->second.last_used = now;
  return true;
}

void SessionStore::end(std::string_view token) {
  if (token.size() != kTokenChars) return;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token.substr(0, kIdChars));
  if (it != sessions_.end() && equal_constant_time(it->second.verifier, token.substr(kIdChars))) {
    sessions_.erase(it);
  }
}

size_t SessionStore::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::string session_cookie(std::string_view token, std::chrono::seconds max_age) {
  return std::string(kSessionCookieName) + "=" + std::string(token) +
         "; Max-Age=" + std::to_string(max_age.count()) + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string cleared_session_cookie() {
  // Name and Path equal those in session_cookie, since a browser replaces a cookie only when they
  // match.
  return std::string(kSessionCookieName) + "=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict";
}

std::vector<std::string> cookie_values(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // Without a further ';' the header is emptied to end the loop; npos + 1 would wrap to 0 and
    // parse the same pair forever.
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_any(pair.substr(0, eq), " \t") != name) continue;
    std::string_view value = trim_any(pair.substr(eq + 1), " \t");
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values.emplace_back(value);
  }
  return values;
}

}  // namespace adbdeck
