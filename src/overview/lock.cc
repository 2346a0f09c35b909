/*
 * Decides whether a request may pass: Lock joins a password, a store of sessions and a throttle
 * for failed logins. A login goes through the throttle first, then the password comparison, and
 * only then starts a session whose token travels back in a cookie. Later requests bring that
 * cookie to admits(), which looks the token up and restarts its idle time. The store and the
 * throttle each guard their own state with their own mutex, so request threads can share one Lock.
 * Time comes from a clock passed in, so it can be driven by hand.
 */
#include "overview/lock.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "device_bridge/random_token.h"

namespace adbdeck {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr size_t kTokenChars = 64;  // 256 bits in hex
constexpr size_t kIdChars = 16;

// True when both are equal; the time depends on the lengths only.
bool equal_constant_time(std::string_view a, std::string_view b) {
  // A length mismatch returns at once; the callers compare parts of fixed length, so this tells
  // nothing about the content.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Rounds up so that a client told to wait does not return too early: 4.2 s becomes 5 s. The result
// is at least 1 s.
std::chrono::seconds round_up(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::ceil<std::chrono::seconds>(d);
  return s < std::chrono::seconds(1) ? std::chrono::seconds(1) : s;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// --- password ---

LockPassword::LockPassword(std::string secret) : secret_(std::move(secret)) {
  if (secret_.empty()) throw std::invalid_argument("empty lock password");
}

LockPassword::~LockPassword() {
  // explicit_bzero is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  if (!secret_.empty()) explicit_bzero(secret_.data(), secret_.size());
}

LockPassword::LockPassword(LockPassword&& other) noexcept : secret_(std::move(other.secret_)) {
  other.secret_.clear();
}

LockPassword& LockPassword::operator=(LockPassword&& other) noexcept {
  // Without this test a self-move would wipe the secret it is meant to keep.
  if (this != &other) {
    if (!secret_.empty()) explicit_bzero(secret_.data(), secret_.size());
    secret_ = std::move(other.secret_);
    other.secret_.clear();
  }
  return *this;
}

bool LockPassword::matches(std::string_view candidate) const {
  // Walk the candidate whole, against the password repeated: no early exit,
  // and nothing that depends on the password's length but the verdict.
  size_t diff = candidate.size() ^ secret_.size();
  // The modulo needs a non-empty secret, which the constructor enforces. With the secret "abc",
  // the candidate "abcabc" matches at each position here and is refused only because the sizes, 6
  // and 3, already set bits in diff.
  for (size_t i = 0; i < candidate.size(); ++i) {
    diff |= static_cast<unsigned char>(candidate[i] ^ secret_[i % secret_.size()]);
  }
  return diff == 0;
}

std::optional<LockPassword> load_lock_password(const char* environment_value,
                                               const std::optional<std::string>& file_path) {
  // A named file settles the matter: if it is unreadable or empty this throws and does not fall
  // back to the environment value.
  if (file_path) {
    std::ifstream in(*file_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the lock password file " + *file_path);
    std::string secret{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The two-character ending is tested first, otherwise "pw\r\n" would keep its "\r" and no
    // typed password would match.
    if (secret.ends_with("\r\n")) {
      secret.resize(secret.size() - 2);
    } else if (secret.ends_with('\n')) {
      secret.pop_back();
    }
    if (secret.empty()) throw std::runtime_error("the lock password file " + *file_path + " is empty");
    return LockPassword(std::move(secret));
  }
  if (environment_value == nullptr || *environment_value == '\0') return std::nullopt;
  return LockPassword(environment_value);
}

// --- sessions ---

SessionStore::SessionStore(LockClock clock, SessionLimits limits, std::function<std::string()> make_token)
    : clock_(std::move(clock)), limits_(limits), make_token_(std::move(make_token)) {
  if (!make_token_) make_token_ = [] { return random_hex(kTokenChars / 2); };
}

bool SessionStore::live(const Session& s, TimePoint now) const {
  // Both limits are strict: with the defaults, a session unused for exactly 15 minutes is over.
  // Use moves last_used but not started, so activity cannot stretch the lifetime.
  return now - s.last_used < limits_.idle && now - s.started < limits_.lifetime;
}

std::string SessionStore::start() {
  std::string token = make_token_();
  if (token.size() != kTokenChars) throw std::logic_error("session token of the wrong size");
  TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  // Expired sessions go first, so a live one is evicted only when the store is still full without
  // them.
  std::erase_if(sessions_, [&](const auto& kv) { return !live(kv.second, now); });
  while (!sessions_.empty() && sessions_.size() >= limits_.max_sessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    });
    sessions_.erase(oldest);
  }
  // The token is stored in two parts: 16 characters as the map key and the other 48 as the
  // verifier. check() and end() must cut it at the same place.
  sessions_[token.substr(0, kIdChars)] = Session{token.substr(kIdChars), now, now};
  return token;
}

bool SessionStore::check(std::string_view token) {
  // This also keeps the substr calls below in range and gives both verifiers the same length.
  if (token.size() != kTokenChars) return false;
  TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token.substr(0, kIdChars));
  if (it == sessions_.end()) return false;
  if (!live(it->second, now)) {
    sessions_.erase(it);
    return false;
  }
  // A wrong verifier leaves the session as it was, neither ended nor refreshed, so knowing the key
  // part alone has no effect on it.
  if (!equal_constant_time(it->second.verifier, token.substr(kIdChars))) return false;
  it->second.last_used = now;
  return true;
}

void SessionStore::end(std::string_view token) {
  if (token.size() != kTokenChars) return;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token.substr(0, kIdChars));
  // Ending a session takes the full token, just as using it does.
  if (it != sessions_.end() && equal_constant_time(it->second.verifier, token.substr(kIdChars))) {
    sessions_.erase(it);
  }
}

size_t SessionStore::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// --- throttle ---

LoginThrottle::LoginThrottle(LockClock clock, ThrottleLimits limits)
    : clock_(std::move(clock)), limits_(limits), tokens_(limits.bucket_size), refilled_(clock_()) {}

// Adds tokens for the time since the last call, up to the bucket size. With one token per 6 s, 15
// s add 2.5; fractions are kept, so frequent calls lose nothing. The caller must hold the mutex.
void LoginThrottle::refill(TimePoint now) {
  double per_second = 1.0 / std::chrono::duration<double>(limits_.refill_every).count();
  tokens_ = std::min(limits_.bucket_size,
                     tokens_ + std::chrono::duration<double>(now - refilled_).count() * per_second);
  refilled_ = now;
}

// Asking costs nothing: a token is spent only in record_failure(). The longer of the shared wait
// and the client's own wait applies.
std::chrono::seconds LoginThrottle::wait_before_attempt(std::string_view client) {
  TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  refill(now);
  std::chrono::steady_clock::duration wait{0};
  // A failure needs a whole token. With 0.25 left and 6 s per token, the wait is 0.75 * 6 = 4.5 s,
  // reported as 5 s.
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
  // This can drop the calling client's own old record too, so its count then starts again from
  // one.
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
  // The cap keeps the shift below at 29 or less, far from overflowing. With the defaults, the 5th
  // failure waits 16 s, the 9th 256 s, and the 10th would wait 512 s but is held to 300 s.
  c.failures = std::min(c.failures + 1, 30u);
  auto delay = limits_.base_delay * (1LL << (c.failures - 1));
  c.last_failure = now;
  c.next_attempt = now + std::min<std::chrono::seconds>(delay, limits_.max_delay);
}

// Clears only this client's record; tokens that its failures took from the shared bucket come back
// with time alone.
void LoginThrottle::record_success(std::string_view client) {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(client);
  if (it != clients_.end()) clients_.erase(it);
}

// --- cookies ---

std::string session_cookie(std::string_view token, std::chrono::seconds max_age) {
  return std::string(kSessionCookieName) + "=" + std::string(token) +
         "; Max-Age=" + std::to_string(max_age.count()) + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string cleared_session_cookie() {
  // A browser replaces a cookie only if name and path agree, so Path must stay the same as in
  // session_cookie().
  return std::string(kSessionCookieName) + "=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict";
}

std::vector<std::string> cookie_values(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // The header moves on before any continue below, so a malformed pair is skipped and the loop
    // still ends.
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_blanks(pair.substr(0, eq)) != name) continue;
    std::string_view value = trim_blanks(pair.substr(eq + 1));
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values.emplace_back(value);
  }
  return values;
}

// --- the lock ---

Lock::Lock(std::optional<LockPassword> password, LockClock clock, SessionLimits sessions,
           ThrottleLimits throttle)
    : password_(std::move(password)), sessions_(clock, sessions), throttle_(clock, throttle) {}

LoginResult Lock::log_in(std::string_view client, const std::optional<std::string>& password) {
  if (!password_) return {LoginStatus::kNotConfigured, "", std::chrono::seconds(0)};
  // The wait comes before the comparison, so during it even the right password is put off and no
  // verdict is given.
  if (auto wait = throttle_.wait_before_attempt(client); wait.count() > 0) {
    return {LoginStatus::kThrottled, "", wait};
  }
  if (!password || !password_->matches(*password)) {
    throttle_.record_failure(client);
    return {LoginStatus::kRejected, "", std::chrono::seconds(0)};
  }
  throttle_.record_success(client);
  std::string token = sessions_.start();
  // The cookie lasts for the full lifetime, not the idle time; the idle limit is kept by the store
  // alone.
  return {LoginStatus::kAccepted, session_cookie(token, sessions_.limits().lifetime), std::chrono::seconds(0)};
}

bool Lock::admits(std::string_view path, std::string_view cookie_header) {
  if (!password_ || is_open_path(path)) return true;
  // A header may carry several cookies of this name, so a stale one in front must not hide a live
  // one behind it.
  for (const std::string& token : cookie_values(cookie_header, kSessionCookieName)) {
    if (sessions_.check(token)) return true;
  }
  return false;
}

std::string Lock::log_out(std::string_view cookie_header) {
  // Each presented token is ended, and the clearing cookie is returned even if none matched a
  // session.
  for (const std::string& token : cookie_values(cookie_header, kSessionCookieName)) sessions_.end(token);
  return cleared_session_cookie();
}

bool Lock::is_open_path(std::string_view path) {
  if (path == "/lockscreen") return true;
  constexpr std::string_view kStatic = "/static/";
  if (!path.starts_with(kStatic)) return false;
  // "/static/../app_manager" must not pass as an asset, nor an encoded
  // form of it, whichever way the router later reads the path.
  std::string_view rest = path.substr(kStatic.size());
  // The loop below sees only literal "/" and dots, so "%2e%2e" or "..\\" would get past it.
  if (rest.find_first_of("%\\") != std::string_view::npos) return false;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // Whole segments are compared: "css/../x" is refused, while "a..b.css" passes. The last
    // segment is tested too, before the return below.
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

}  // namespace adbdeck
