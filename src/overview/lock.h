// The lock: a password that guards every route but the lock page and the
// static assets, sessions held in an HttpOnly cookie, and a slow-down for
// wrong passwords. One Lock object is made by main and handed to the access
// hook and the lock page; nothing here is global.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

using LockClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr const char* kLockPasswordVariable = "ADBDECK_LOCK_PASSWORD";
inline constexpr std::string_view kSessionCookieName = "adbdeck_session";

// The configured password. It has no accessor and no printer, so it cannot
// reach a log; its memory is wiped when it goes.
class LockPassword {
 public:
  explicit LockPassword(std::string secret);  // not empty
  ~LockPassword();
  LockPassword(LockPassword&& other) noexcept;
  LockPassword& operator=(LockPassword&& other) noexcept;
  LockPassword(const LockPassword&) = delete;
  LockPassword& operator=(const LockPassword&) = delete;

  // Exact equality (case counts, nothing trimmed). The time taken depends on
  // the candidate's length only, never on where it first differs nor on the
  // password's length.
  bool matches(std::string_view candidate) const;

 private:
  std::string secret_;
};

// The password from the file named by --lock-password-file when one is named
// (one trailing line break dropped), else from the environment value. nullopt
// when neither names a password (an empty variable counts as unset). Throws
// std::runtime_error naming the file, never its content, when the file cannot
// be read or is empty. main should unset the variable afterwards so that adb,
// and the adb server it may start, do not inherit it.
std::optional<LockPassword> load_lock_password(const char* environment_value,
                                               const std::optional<std::string>& file_path);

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

// Set-Cookie values. The cookie is HttpOnly (no script reads it),
// SameSite=Strict (no other site's page sends it), Path=/.
std::string session_cookie(std::string_view token, std::chrono::seconds max_age);
std::string cleared_session_cookie();

// The values of every cookie called `name` in a Cookie header, in order.
std::vector<std::string> cookie_values(std::string_view cookie_header, std::string_view name);

enum class LoginStatus { kAccepted, kRejected, kThrottled, kNotConfigured };

struct LoginResult {
  LoginStatus status = LoginStatus::kRejected;
  std::string set_cookie;               // with kAccepted
  std::chrono::seconds retry_after{0};  // with kThrottled
};

class Lock {
 public:
  explicit Lock(std::optional<LockPassword> password,
                LockClock clock = [] { return std::chrono::steady_clock::now(); },
                SessionLimits sessions = {}, ThrottleLimits throttle = {});

  bool configured() const { return password_.has_value(); }

  // A POST to the lock page. `password` is the form field, absent when the
  // form has none (which counts as a wrong password). `client` is the peer
  // address.
  LoginResult log_in(std::string_view client, const std::optional<std::string>& password);

  // The access hook's question: may this request through? Yes with no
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

}  // namespace adbdeck
