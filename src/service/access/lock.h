// The HTTP layer's access control: a password that guards every route but
// the lock page and the static assets, sessions held in an HttpOnly cookie,
// and a slow-down for wrong passwords. One Lock object is made by main and
// handed to the session gate and the lock page (whose routes live with the
// other upkeep pages); nothing here is global.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "service/access/clock.h"
#include "service/access/password.h"
#include "service/access/sessions.h"
#include "service/access/throttle.h"
#include "service/front_door.h"

namespace adbdeck {

enum class LoginStatus { kAccepted, kRejected, kThrottled, kNotConfigured };

struct LoginResult {
  LoginStatus status = LoginStatus::kRejected;
  std::string set_cookie;               // with kAccepted
  std::chrono::seconds retry_after{0};  // with kThrottled
};

class Lock {
 public:
  explicit Lock(std::optional<LockPassword> password, LockClock clock = steady_lock_clock(),
                SessionLimits sessions = {}, ThrottleLimits throttle = {});

  bool configured() const { return password_.has_value(); }

  // A POST to the lock page. `password` is the form field, absent when the
  // form has none (which counts as a wrong password). `client` is the peer
  // address.
  LoginResult log_in(std::string_view client, const std::optional<std::string>& password);

  // The session gate's question: may this request through? Yes with no
  // password configured, for the lock page and static assets, and with a
  // live session in the Cookie header.
  bool admits(std::string_view path, std::string_view cookie_header);

  // Ends the session of the Cookie header; the Set-Cookie value that drops
  // the cookie.
  std::string log_out(std::string_view cookie_header);

  // "/lockscreen" and "/static/..." (without dot segments, "%" or "\\").
  static bool is_open_path(std::string_view path);

 private:
  std::optional<LockPassword> password_;
  SessionStore sessions_;
  LoginThrottle throttle_;
};

// The session gate for ServerOptions::session_check: empty while no password
// is configured, so the service stays open as before.
SessionCheck lock_session_check(Lock& lock);

}  // namespace adbdeck
