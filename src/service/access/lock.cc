/*
 * Joins the password, the session store and the throttle behind one Lock. A login goes through the
 * throttle first, and only an accepted one starts a session, whose token leaves in a cookie. Later
 * requests bring that token back for admits to check, and log_out ends it. Sessions and throttle
 * are built with the same clock.
 */
#include "service/access/lock.h"

#include <utility>

namespace adbdeck {

Lock::Lock(std::optional<LockPassword> password, LockClock clock, SessionLimits sessions,
           ThrottleLimits throttle)
    : password_(std::move(password)), sessions_(clock, sessions), throttle_(clock, throttle) {}

LoginResult Lock::log_in(std::string_view client, const std::optional<std::string>& password) {
  if (!password_) return {LoginStatus::kNotConfigured, "", std::chrono::seconds(0)};
  // The comparison is handed over as a function, so the throttle decides whether it runs. A
  // missing field counts as a mismatch.
  AttemptVerdict verdict =
      throttle_.attempt(client, [&] { return password.has_value() && password_->matches(*password); });
  switch (verdict.outcome) {
    case AttemptOutcome::kThrottled:
      return {LoginStatus::kThrottled, "", verdict.retry_after};
    case AttemptOutcome::kRejected:
      return {LoginStatus::kRejected, "", std::chrono::seconds(0)};
    case AttemptOutcome::kAccepted:
      break;
  }
  std::string token = sessions_.start();
  return {LoginStatus::kAccepted, session_cookie(token, sessions_.limits().lifetime), std::chrono::seconds(0)};
}

bool Lock::admits(std::string_view path, std::string_view cookie_header) {
  if (!password_ || is_open_path(path)) return true;
  // A Cookie header can hold several values under one name, and one live token is enough.
  for (const std::string& token : cookie_values(cookie_header, kSessionCookieName)) {
    if (sessions_.check(token)) return true;
  }
  return false;
}

std::string Lock::log_out(std::string_view cookie_header) {
  for (const std::string& token : cookie_values(cookie_header, kSessionCookieName)) sessions_.end(token);
  // The clearing cookie is returned even when no token was found.
  return cleared_session_cookie();
}

bool Lock::is_open_path(std::string_view path) {
  if (path == "/lockscreen") return true;
  constexpr std::string_view kStatic = "/static/";
  if (!path.starts_with(kStatic)) return false;
  // "/static/../app_manager" must not pass as an asset, nor an encoded
  // form of it, whichever way the router later reads the path.
  std::string_view rest = path.substr(kStatic.size());
  if (rest.find_first_of("%\\") != std::string_view::npos) return false;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // Only a whole segment counts, so "a..b" passes while "css/../x" stops at its second segment.
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

SessionCheck lock_session_check(Lock& lock) {
  if (!lock.configured()) return nullptr;
  // The function keeps a reference, so the Lock must outlive it.
  return [&lock](const Request& req) { return lock.admits(req.path, req.header("Cookie")); };
}

}  // namespace adbdeck
