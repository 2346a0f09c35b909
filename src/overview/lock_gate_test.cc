// The lock gate end to end: the lock routes and the access hook on the real
// HTTP layer, with the lock's clock under the test's control.
#include <atomic>

#include <gtest/gtest.h>

#include "overview/upkeep_routes.h"
#include "service/front_door.h"
#include "service/http_io.h"
#include "service/test_server.h"

namespace adbdeck {
namespace {

using namespace std::chrono_literals;
const std::filesystem::path kAppDir = ADBDECK_SOURCE_DIR;
constexpr const char* kForm = "application/x-www-form-urlencoded";

// A guarded page and a guarded JSON route beside the lock's own routes.
RouteTable gated_routes(Lock& lock) {
  RouteTable routes = lock_routes(lock);
  routes.push_back({"/", {"GET"}, "index",
                    [](const Request&, Response& res, Context&) { res.set_content("dashboard", "text/html"); },
                    OnFailure::kPlainTextError, Answers::kPage});
  routes.push_back({"/data", {"GET"}, "data",
                    [](const Request&, Response& res, Context&) { send_json(res, {{"ok", true}}); }});
  return routes;
}

ServerOptions gate_options(Lock& lock) {
  ServerOptions options;
  options.session_check = lock_session_check(lock);
  return options;
}

class LockGate : public ::testing::Test {
 protected:
  explicit LockGate(std::optional<LockPassword> password = LockPassword("Open Sesame"))
      : lock(std::move(password), [this] { return start + std::chrono::seconds(offset.load()); }) {}

  void advance(std::chrono::seconds s) { offset += s.count(); }

  httplib::Result log_in(const std::string& form, httplib::Headers headers = {}) {
    return http.Post("/lockscreen", headers, form, kForm);
  }
  // The session cookie's "name=value" from a Set-Cookie answer.
  static std::string cookie_of(const httplib::Result& r) {
    std::string set = r->get_header_value("Set-Cookie");
    return set.substr(0, set.find(';'));
  }
  httplib::Result get(const std::string& path, const std::string& cookie, bool html = false) {
    httplib::Headers headers;
    if (!cookie.empty()) headers.insert({"Cookie", cookie});
    if (html) headers.insert({"Accept", "text/html"});
    return http.Get(path, headers);
  }

  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<long> offset{0};
  Lock lock;
  TestServer server{gated_routes(lock), kAppDir, {"127.0.0.1", {}, {}}, gate_options(lock)};
  httplib::Client http = server.client();
};

TEST_F(LockGate, WithoutASessionPagesShowTheLockPageAndJsonGetsAnErrorObject) {
  auto page = get("/", "", true);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 401);
  EXPECT_NE(page->body.find("action=\"/lockscreen\""), std::string::npos);
  EXPECT_NE(page->body.find("This service is locked"), std::string::npos);

  auto data = get("/data", "adbdeck_session=forged");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->status, 401);
  EXPECT_EQ(data->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(data->body), Json({{"error", kSignInMessage}}));

  // Unknown paths too, in the kind the client asks for.
  auto unknown = get("/app_manager", "");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 401);
  EXPECT_EQ(Json::parse(unknown->body)["error"], kSignInMessage);

  for (auto open : {"/lockscreen", "/static/css/app.css"}) {
    auto r = get(open, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << open;
  }
}

// Exact equality only, and a wrong try shows the page again with a notice.
// The clock moves on between tries so the slow-down stays out of the way.
TEST_F(LockGate, OnlyTheExactPasswordOpens) {
  for (auto form : {"password=open+sesame", "password=Open+Sesame+", "password=+Open+Sesame", "password=",
                    "pass=Open+Sesame", ""}) {
    auto r = log_in(form);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << form;
    EXPECT_FALSE(r->has_header("Set-Cookie")) << form;
    EXPECT_NE(r->body.find("Wrong password."), std::string::npos) << form;
    advance(10min);
  }
  // The query string is not read.
  auto r = http.Post("/lockscreen?password=Open+Sesame", "", kForm);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_header("Set-Cookie"));
  advance(10min);

  r = log_in("password=Open+Sesame");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  std::string set_cookie = r->get_header_value("Set-Cookie");
  for (auto flag : {"; HttpOnly", "; SameSite=Strict", "; Path=/", "; Max-Age="})
    EXPECT_NE(set_cookie.find(flag), std::string::npos) << flag;
  std::string cookie = cookie_of(r);
  auto page = get("/", cookie, true);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "dashboard");
  auto data = get("/data", cookie);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->status, 200);
}

// A multipart form counts like a URL-encoded one.
TEST_F(LockGate, MultipartForm) {
  httplib::MultipartFormDataItems items{{"password", "Open Sesame", "", ""}};
  auto r = http.Post("/lockscreen", items);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
}

TEST_F(LockGate, SessionsEndAfterInactivityAndWhenLockedAgain) {
  auto r = log_in("password=Open+Sesame");
  ASSERT_TRUE(r);
  std::string cookie = cookie_of(r);
  advance(14min);
  EXPECT_EQ(get("/data", cookie)->status, 200);  // use restarts the idle time
  advance(14min);
  EXPECT_EQ(get("/data", cookie)->status, 200);
  advance(16min);
  EXPECT_EQ(get("/data", cookie)->status, 401);

  cookie = cookie_of(log_in("password=Open+Sesame"));
  auto page = get("/lockscreen", cookie);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("action=\"/lock\""), std::string::npos);  // a way to lock again
  httplib::Headers headers{{"Cookie", cookie}};
  auto locked = http.Post("/lock", headers, "", kForm);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 303);
  EXPECT_EQ(locked->get_header_value("Location"), "/lockscreen");
  EXPECT_NE(locked->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(get("/data", cookie)->status, 401);
}

// Wrong passwords are slowed down per connection address; a header that
// claims another address changes nothing, and during the wait even the
// right password is not checked.
TEST_F(LockGate, WrongPasswordsAreSlowedDown) {
  ASSERT_EQ(log_in("password=guess")->status, 200);
  auto r = log_in("password=Open+Sesame", {{"X-Forwarded-For", "198.51.100.7"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->get_header_value("Retry-After"), "1");
  EXPECT_FALSE(r->has_header("Set-Cookie"));
  EXPECT_NE(r->body.find("Too many wrong passwords"), std::string::npos);
  advance(1s);
  ASSERT_EQ(log_in("password=guess")->status, 200);
  r = log_in("password=guess");
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->get_header_value("Retry-After"), "2");
  advance(2s);
  EXPECT_EQ(log_in("password=Open+Sesame")->status, 303);
}

// Signing in from another site's form is refused before the password is
// read. The lock page's own form arrives with "Origin: null" (the pages'
// referrer policy) and the browser's same-origin mark.
TEST_F(LockGate, OnlyTheServicesOwnFormSignsIn) {
  const httplib::Headers refused[] = {
      {{"Origin", "https://attacker.example"}},
      {{"Origin", "null"}},
      {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}},
      {{"Origin", "https://attacker.example"}, {"Sec-Fetch-Site", "same-origin"}},
  };
  for (const auto& headers : refused) {
    auto r = log_in("password=Open+Sesame", headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_FALSE(r->has_header("Set-Cookie"));
  }
  auto r = log_in("password=Open+Sesame", {{"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
}

class OpenService : public LockGate {
 protected:
  OpenService() : LockGate(std::nullopt) {}
};

TEST_F(OpenService, LockPageSaysSoAndEverythingStaysOpen) {
  auto page = get("/lockscreen", "");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("No lock password set"), std::string::npos);
  EXPECT_EQ(page->body.find("name=\"password\""), std::string::npos);
  auto r = log_in("password=anything");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Set-Cookie"));
  EXPECT_EQ(get("/data", "")->status, 200);
}

}  // namespace
}  // namespace adbdeck
