#include "service/access/lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

namespace adbdeck {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  LockClock fn() {
    return [this] { return now; };
  }
};

TEST(LockPassword, ExactMatchOnly) {
  LockPassword p("Open Sesame");
  EXPECT_TRUE(p.matches("Open Sesame"));
  for (const char* wrong : {"open sesame", "OPEN SESAME", " Open Sesame", "Open Sesame ", "Open Sesame\n",
                            "Open", "Open SesameOpen Sesame", "", "Open Sesamf"}) {
    EXPECT_FALSE(p.matches(wrong)) << '"' << wrong << '"';
  }
  EXPECT_THROW(LockPassword(""), std::invalid_argument);
}

TEST(LockPassword, LoadedFromFileOrEnvironment) {
  EXPECT_FALSE(load_lock_password(nullptr, std::nullopt));
  EXPECT_FALSE(load_lock_password("", std::nullopt));
  EXPECT_TRUE(load_lock_password("s3cret", std::nullopt)->matches("s3cret"));

  auto dir = std::filesystem::temp_directory_path() / ("adbdeck-lock-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  // The file wins, and loses only its final line break.
  auto from_file = load_lock_password("env-value", write("crlf", " pass word \r\n"));
  EXPECT_TRUE(from_file->matches(" pass word "));
  EXPECT_FALSE(from_file->matches("env-value"));
  EXPECT_TRUE(load_lock_password(nullptr, write("two", "x\n\n"))->matches("x\n"));

  try {
    load_lock_password(nullptr, write("empty", "\n"));
    FAIL() << "an empty file must be refused";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("empty"), std::string::npos);
  }
  EXPECT_THROW(load_lock_password("x", (dir / "missing").string()), std::runtime_error);
  std::filesystem::remove_all(dir);
}

TEST(SessionStore, IdleExpiryLifetimeAndEnd) {
  FakeClock clock;
  SessionStore store(clock.fn(), SessionLimits{10min, 1h, 32});
  std::string token = store.start();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(store.start(), token);

  // Use keeps it alive; ten idle minutes end it.
  for (int i = 0; i < 5; ++i) {
    clock.now += 9min;
    EXPECT_TRUE(store.check(token)) << i;
  }
  clock.now += 10min;
  EXPECT_FALSE(store.check(token));

  // However busy, a session ends with its lifetime.
  token = store.start();
  for (int i = 0; i < 6; ++i) {
    clock.now += 9min;
    EXPECT_TRUE(store.check(token));
  }
  clock.now += 7min;
  EXPECT_FALSE(store.check(token));

  token = store.start();
  std::string forged = token.substr(0, 16) + std::string(48, '0');
  EXPECT_FALSE(store.check(forged));
  store.end(forged);  // a wrong verifier ends nothing
  EXPECT_TRUE(store.check(token));
  store.end(token);
  EXPECT_FALSE(store.check(token));
  EXPECT_FALSE(store.check(""));
  EXPECT_FALSE(store.check(token + "0"));
}

TEST(SessionStore, BoundedCount) {
  FakeClock clock;
  SessionStore store(clock.fn(), SessionLimits{10min, 1h, 3});
  std::string first = store.start();
  for (int i = 0; i < 5; ++i) {
    clock.now += 1s;
    store.start();
  }
  EXPECT_EQ(store.size(), 3u);
  EXPECT_FALSE(store.check(first));
}

// Each attempt says whether the password was looked at, so a test can tell
// a refusal from a check.
struct Attempts {
  LoginThrottle& throttle;
  int checks = 0;
  AttemptVerdict operator()(const char* client, bool right) {
    return throttle.attempt(client, [&] {
      ++checks;
      return right;
    });
  }
};

TEST(LoginThrottle, PerClientDoubling) {
  FakeClock clock;
  LoginThrottle t(clock.fn(), ThrottleLimits{});
  Attempts attempt{t};
  struct Step {
    const char* client;
    bool right;
    AttemptOutcome outcome;
    std::chrono::seconds wait;  // retry_after
    std::chrono::seconds then;  // the clock moves on this much
  } steps[] = {
      {"a", false, AttemptOutcome::kRejected, 1s, 0s},
      {"a", true, AttemptOutcome::kThrottled, 1s, 0s},  // not even the right one is checked
      {"b", false, AttemptOutcome::kRejected, 1s, 1s},  // another client is not held up
      {"a", false, AttemptOutcome::kRejected, 2s, 0s},
      {"a", false, AttemptOutcome::kThrottled, 2s, 2s},
      {"a", false, AttemptOutcome::kRejected, 4s, 4s},
      {"a", true, AttemptOutcome::kAccepted, 0s, 0s},
      {"a", false, AttemptOutcome::kRejected, 1s, 0s},  // success forgot the failures
  };
  int expected_checks = 0;
  for (const auto& s : steps) {
    AttemptVerdict v = attempt(s.client, s.right);
    if (s.outcome != AttemptOutcome::kThrottled) ++expected_checks;
    EXPECT_EQ(v.outcome, s.outcome) << s.client << " at step " << (&s - steps);
    EXPECT_EQ(v.retry_after, s.wait) << s.client << " at step " << (&s - steps);
    EXPECT_EQ(attempt.checks, expected_checks) << "step " << (&s - steps);
    clock.now += s.then;
  }

  // The wait stops growing at its cap.
  ThrottleLimits capped;
  capped.bucket_size = 1000;
  capped.max_delay = 60s;
  LoginThrottle u(clock.fn(), capped);
  AttemptVerdict v;
  for (int i = 0; i < 40; ++i) {
    v = u.attempt("z", [] { return false; });
    clock.now += v.retry_after;
  }
  EXPECT_EQ(v.retry_after, 60s);
}

// Wrong passwords from many addresses empty the shared bucket. That slows
// every address that then guesses wrong (the longest wait at once), but the
// right password from an address without failures of its own is checked
// and accepted at once: guessing elsewhere never locks the operator out.
TEST(LoginThrottle, GuessingElsewhereNeverRefusesTheRightPassword) {
  FakeClock clock;
  ThrottleLimits limits;
  limits.bucket_size = 5;
  limits.refill_every = 10s;
  LoginThrottle t(clock.fn(), limits);
  Attempts attempt{t};
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(attempt(("10.0.0." + std::to_string(i)).c_str(), false).outcome, AttemptOutcome::kRejected);
  }
  EXPECT_EQ(attempt("192.0.2.1", true).outcome, AttemptOutcome::kAccepted);

  AttemptVerdict late = attempt("192.0.2.2", false);
  EXPECT_EQ(late.outcome, AttemptOutcome::kRejected);
  EXPECT_EQ(late.retry_after, limits.max_delay);
  EXPECT_EQ(attempt("192.0.2.2", true).outcome, AttemptOutcome::kThrottled);

  // Once the bucket has refilled, a first wrong password waits the usual second.
  clock.now += 11s;
  EXPECT_EQ(attempt("192.0.2.3", false).retry_after, 1s);
}

// Simultaneous attempts from one address are decided one at a time: the
// first wrong password is on record before the next is looked at, so
// parallel guesses cannot slip past the wait. The clock is slow on purpose
// to hold the attempts side by side.
TEST(Lock, SimultaneousAttemptsFromOneAddressAreCheckedOneAtATime) {
  const auto fixed = std::chrono::steady_clock::time_point{std::chrono::hours(1000)};
  Lock lock(LockPassword("hunter2"), [fixed] {
    std::this_thread::sleep_for(20ms);
    return fixed;
  });
  constexpr int kAttempts = 8;
  std::latch start(kAttempts);
  std::atomic<int> rejected{0}, throttled{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kAttempts; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      LoginStatus status = lock.log_in("10.0.0.9", std::string("guess")).status;
      if (status == LoginStatus::kRejected) ++rejected;
      if (status == LoginStatus::kThrottled) ++throttled;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rejected, 1);
  EXPECT_EQ(throttled, kAttempts - 1);
}

TEST(Cookies, SetCookieAndHeaderParsing) {
  EXPECT_EQ(session_cookie("abc", 43200s),
            "adbdeck_session=abc; Max-Age=43200; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(cleared_session_cookie(), "adbdeck_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");

  EXPECT_EQ(cookie_values("theme=dark; adbdeck_session=t1;x=y;adbdeck_session=\"t2\"", "adbdeck_session"),
            (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(cookie_values("", "adbdeck_session").empty());
  EXPECT_TRUE(cookie_values("adbdeck_sessionx=1; xadbdeck_session=2; adbdeck_session", "adbdeck_session").empty());
  EXPECT_EQ(cookie_values(" adbdeck_session = v ;", "adbdeck_session"), std::vector<std::string>{"v"});
}

TEST(Lock, OpenWithoutPassword) {
  Lock lock(std::nullopt);
  EXPECT_FALSE(lock.configured());
  EXPECT_TRUE(lock.admits("/app_manager", ""));
  EXPECT_EQ(lock.log_in("127.0.0.1", std::string("x")).status, LoginStatus::kNotConfigured);
}

TEST(Lock, Gate) {
  FakeClock clock;
  Lock lock(LockPassword("hunter2"), clock.fn(), SessionLimits{15min, 12h, 32});
  EXPECT_TRUE(lock.configured());
  for (const char* open : {"/lockscreen", "/static/app.js", "/static/css/site.css"}) {
    EXPECT_TRUE(lock.admits(open, "")) << open;
  }
  for (const char* closed : {"/", "/app_manager/list_apps", "/lockscreen/x", "/lockscreenx", "/static",
                             "/static/../files/list", "/static/a/./b", "/static/a/..",
                             "/static/%2e%2e/files/list", "/static/..\\files"}) {
    EXPECT_FALSE(lock.admits(closed, "")) << closed;
  }

  // Wrong case, spaces and a missing field are all wrong passwords; each
  // makes the next attempt wait longer.
  const std::optional<std::string> wrong[] = {std::string("Hunter2"), std::string(" hunter2"),
                                              std::string("hunter2 "), std::nullopt};
  std::chrono::seconds expected_wait = 1s;
  for (const auto& attempt : wrong) {
    EXPECT_EQ(lock.log_in("10.0.0.7", attempt).status, LoginStatus::kRejected);
    LoginResult early = lock.log_in("10.0.0.7", std::string("hunter2"));
    EXPECT_EQ(early.status, LoginStatus::kThrottled);
    EXPECT_EQ(early.retry_after, expected_wait);
    clock.now += expected_wait;
    expected_wait *= 2;
  }

  LoginResult ok = lock.log_in("10.0.0.7", std::string("hunter2"));
  ASSERT_EQ(ok.status, LoginStatus::kAccepted);
  std::string token = cookie_values(ok.set_cookie.substr(0, ok.set_cookie.find(';')), "adbdeck_session").at(0);
  std::string header = "adbdeck_session=" + token;
  EXPECT_TRUE(lock.admits("/app_manager", header));
  EXPECT_FALSE(lock.admits("/app_manager", "adbdeck_session=" + std::string(64, 'a')));

  clock.now += 16min;  // idle too long
  EXPECT_FALSE(lock.admits("/app_manager", header));

  ok = lock.log_in("10.0.0.7", std::string("hunter2"));
  header = ok.set_cookie.substr(0, ok.set_cookie.find(';'));
  EXPECT_TRUE(lock.admits("/", header));
  EXPECT_EQ(lock.log_out(header), cleared_session_cookie());
  EXPECT_FALSE(lock.admits("/", header));
}

}  // namespace
}  // namespace adbdeck
