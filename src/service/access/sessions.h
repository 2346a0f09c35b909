// Signed-in sessions and the cookie that carries them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/access/clock.h"

namespace adbdeck {

inline constexpr std::string_view kSessionCookieName = "adbdeck_session";

struct SessionLimits {
  std::chrono::seconds idle{std::chrono::minutes(15)};   // ends after this long unused
  std::chrono::seconds lifetime{std::chrono::hours(12)};  // and at the latest after this
  size_t max_sessions = 32;                               // the oldest unused goes first
};

// Sessions are 256-bit random tokens (64 hex characters). The first 16
// characters find the session, the rest is compared in constant time, so
// lookup timing says nothing about a secret part.
class SessionStore {
 public:
  SessionStore(LockClock clock, SessionLimits limits,
               std::function<std::string()> make_token = nullptr);

  std::string start();
  // True for a live session, whose idle time then starts again.
  bool check(std::string_view token);
  void end(std::string_view token);
  size_t size() const;
  const SessionLimits& limits() const { return limits_; }

 private:
  struct Session {
    std::string verifier;
    std::chrono::steady_clock::time_point started, last_used;
  };
  bool live(const Session& s, std::chrono::steady_clock::time_point now) const;

  LockClock clock_;
  SessionLimits limits_;
  std::function<std::string()> make_token_;
  mutable std::mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;
};

// Set-Cookie values. The cookie is HttpOnly (no script reads it),
// SameSite=Strict (no other site's page sends it), Path=/.
std::string session_cookie(std::string_view token, std::chrono::seconds max_age);
std::string cleared_session_cookie();

// The values of every cookie called `name` in a Cookie header, in order.
std::vector<std::string> cookie_values(std::string_view cookie_header, std::string_view name);

}  // namespace adbdeck
