// The conventions every route follows, against the real HTTP server.
#include "service/server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "service/http_io.h"
#include "service/test_server.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace adbdeck {
namespace {

// A small application folder of the test's own.
fs::path make_app_dir() {
  // Static, so the folder is built once, shared by the tests in this process and kept until exit.
  // `scratch` comes first because `dir` is made inside it.
  static const testing::Scratch scratch("adbdeck-app");
  static const fs::path dir = [] {
    const fs::path& d = scratch.dir();
    fs::create_directories(d / "templates" / "partials");
    fs::create_directories(d / "static" / "css");
    std::ofstream(d / "templates" / "partials" / "head.html") << "<h1>head</h1>";
    // Covers both template forms: an included partial and a value that has to be escaped.
    std::ofstream(d / "templates" / "page.html") << "{{> head}}<p>{{message}}</p>";
    std::ofstream(d / "templates" / "error.html") << "<p class=error>{{message}}</p>";
    std::ofstream(d / "static" / "css" / "app.css") << "body{color:red}";
    return d;
  }();
  return dir;
}

// Routes that exercise input reading the way real handlers do.
RouteTable probe_routes() {
  // One route per convention: a rendered page, an echo of query and form fields, a required JSON
  // field, and a handler that throws.
  return {
      {"/page", {"GET"}, "page",
       [](const Request&, Response& res, Context& ctx) {
         send_page(res, ctx, "page.html", text_object({{"message", "<b>hi</b> & 'bye'"}}));
       }},
      {"/fields", {"GET", "POST"}, "fields",
       [](const Request& req, Response& res, Context&) {
         // An absent field becomes JSON null and an empty one "", so the tests can tell them apart
         // in the answer.
         auto q = query_field(req, "path");
         auto f = form_field(req, "password");
         send_json(res, {{"query", q ? Json(*q) : Json(nullptr)},
                         {"form", f ? Json(*f) : Json(nullptr)}});
       }},
      {"/json", {"POST"}, "json",
       [](const Request& req, Response& res, Context&) {
         Json body = json_body(req);
         auto path = json_text(body, "path");
         // An absent path, one that is not text and an empty one all end in this 400. A body that
         // json_body rejects never gets here; it fails by exception and takes the route's default
         // 500.
         if (!path || path->empty()) return send_error(res, "Path is required", 400);
         send_json(res, {{"path", *path}});
       }},
      {"/json_success", {"POST"}, "json_success",
       [](const Request&, Response&, Context&) {
         throw std::runtime_error("disk on fire");
       },
       OnFailure::kJsonErrorSuccess},
  };
}

// GoogleTest builds a new fixture for each test, so each has its own server and client. `server`
// is declared before `http` because the client is made from it and must go first on destruction.
class ServiceShell : public ::testing::Test {
 protected:
  // Bound to loopback, with no extra host names and one foreign origin granted; the origin tests
  // below rely on that one.
  TestServer server{probe_routes(), make_app_dir(),
                    {"127.0.0.1", {}, {"http://tools.example:8080"}}};
  httplib::Client http = server.client();
};

TEST_F(ServiceShell, PagesAreEscapedAndCarryProtectiveHeaders) {
  auto r = http.Get("/page");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<h1>head</h1><p>&lt;b&gt;hi&lt;/b&gt; &amp; &apos;bye&apos;</p>");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // A page, a static file and an unknown path are answered in different ways, yet all must carry
  // the same headers.
  for (auto path : {"/page", "/static/css/app.css", "/nowhere"}) {
    auto a = http.Get(path);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(a->get_header_value("Content-Security-Policy"), kContentSecurityPolicy) << path;
    EXPECT_EQ(a->get_header_value("X-Frame-Options"), "DENY") << path;
    EXPECT_EQ(a->get_header_value("Referrer-Policy"), "no-referrer") << path;
  }
}

// The 404 and 405 here come from the layer and not from a handler, so their bodies must not look
// like a handler's {"error": ...} object.
TEST_F(ServiceShell, LayerAnswersUnknownPathsAndMethods) {
  auto missing = http.Get("/files/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body.find("\"error\""), std::string::npos);
  auto wrong = http.Get("/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
  EXPECT_EQ(wrong->body.find("\"error\""), std::string::npos);
  // The route lists only POST; the layer adds OPTIONS, which it answers itself for preflights.
  EXPECT_EQ(wrong->get_header_value("Allow"), "POST, OPTIONS");
  auto put = http.Put("/page", "x", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  auto css = http.Get("/static/css/app.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->body, "body{color:red}");
  // The template does exist beside the static folder, so a lookup that climbed out through ".."
  // would answer 200.
  auto escape = http.Get("/static/../templates/page.html");
  ASSERT_TRUE(escape);
  EXPECT_NE(escape->status, 200);
}

// The three targets give null, "" and a decoded value: %2F becomes "/" and %20 a space, so
// %2Fsdcard%2Fa%20b reads "/sdcard/a b".
TEST_F(ServiceShell, AbsentAndEmptyFieldsStayApart) {
  struct Case {
    std::string target;
    Json query;
  } cases[] = {{"/fields", nullptr}, {"/fields?path=", ""}, {"/fields?path=%2Fsdcard%2Fa%20b", "/sdcard/a b"}};
  for (const auto& c : cases) {
    auto r = http.Get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->body)["query"], c.query) << c.target;
  }
  // A form field comes from the body only, never the query string.
  auto posted = http.Post("/fields?password=fromquery", "password=fromform",
                          "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  EXPECT_EQ(Json::parse(posted->body)["form"], "fromform");
  // With an empty body the form field must be null even though the query string has a field of
  // that name.
  auto query_only = http.Post("/fields?password=fromquery", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(query_only);
  EXPECT_EQ(Json::parse(query_only->body)["form"], nullptr);
  // A broken escape is the client's error.
  auto broken = http.Get("/fields?path=%zz");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_TRUE(Json::parse(broken->body)["error"].is_string());
  // The empty file name and content type make this an ordinary form field, so the multipart
  // encoding must read like the urlencoded one.
  httplib::MultipartFormDataItems items = {{"password", "multi part", "", ""}};
  auto multipart = http.Post("/fields", items);
  ASSERT_TRUE(multipart);
  EXPECT_EQ(Json::parse(multipart->body)["form"], "multi part");
}

// Separates two kinds of failure. A body that is not a JSON object, or is not sent as
// application/json, is a 500; an object without a usable path is the handler's own 400. The list
// and `null` are valid JSON but not objects, so they belong to the first kind. A charset parameter
// after the type is accepted.
TEST_F(ServiceShell, JsonBodyRules) {
  struct Case {
    const char* body;
    const char* type;
    int status;
  } cases[] = {
      {"path=/sdcard", "application/x-www-form-urlencoded", 500},
      {"[\"/sdcard\"]", "application/json", 500},
      {"null", "application/json", 500},
      {"", "application/json", 500},
      {"{\"path\": ", "application/json", 500},
      {"{\"path\": \"/sdcard\"}", "text/plain", 500},
      {"{}", "application/json", 400},
      {"{\"path\": \"\"}", "application/json", 400},
      {"{\"path\": null}", "application/json", 400},
      {"{\"path\": 5}", "application/json", 400},  // present but not text
      {"{\"path\": \"/sdcard\"}", "application/json; charset=utf-8", 200},
  };
  for (const auto& c : cases) {
    auto r = http.Post("/json", c.body, c.type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body << " as " << c.type;
    Json answer = Json::parse(r->body);
    EXPECT_TRUE(answer.is_object());
    if (c.status != 200) {
      EXPECT_TRUE(answer["error"].is_string()) << c.body;
    }
  }
  auto failing = http.Post("/json_success", "{}", "application/json");
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->status, 500);
  // Compares the whole object, so an extra or missing member fails as well as a wrong text.
  EXPECT_EQ(Json::parse(failing->body), (Json{{"error", "disk on fire"}, {"success", false}}));
}

// The two checks are separate. A foreign Host is refused even for GET, while a foreign Origin is
// refused only for POST. An Origin of "null", which browsers send for opaque origins, counts as
// foreign, but a missing one is accepted.
TEST_F(ServiceShell, RefusesForeignHostsAndCrossSitePosts) {
  struct Case {
    const char* method;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"GET", {{"Host", "evil.example"}}, 403},                 // DNS rebinding
      {"GET", {{"Host", "evil.example:5005"}}, 403},
      {"GET", {{"Host", "localhost:5005"}}, 200},
      {"GET", {{"Host", "[::1]:5005"}}, 200},
      {"GET", {{"Origin", "http://evil.example"}}, 200},        // reading is harmless
      {"POST", {{"Origin", "http://evil.example"}}, 403},       // forged form post
      {"POST", {{"Origin", "null"}}, 403},
      {"POST", {{"Origin", "http://tools.example:8080"}}, 200}, // granted at start
      {"POST", {}, 200},                                        // not a browser
  };
  for (const auto& c : cases) {
    httplib::Headers headers = c.headers;
    auto r = std::string(c.method) == "GET"
                 ? http.Get("/fields", headers)
                 : http.Post("/fields", headers, "password=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    std::string described;
    // Only labels a failure with the headers of the case that caused it.
    for (auto& [k, v] : c.headers) described += k + ": " + v + " ";
    EXPECT_EQ(r->status, c.status) << c.method << " " << described;
  }
  // The service's own pages post with their own origin.
  std::string own = "http://127.0.0.1:" + std::to_string(server.port());
  // This origin is not in the fixture's granted list, so it has to pass as the server's own
  // address and port.
  auto r = http.Post("/fields", {{"Origin", own}}, "password=x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// The ungranted origin still gets its answer, but without the allow header a browser keeps that
// answer from the calling script.
TEST_F(ServiceShell, CrossOriginSharingOnlyForNamedOrigins) {
  auto granted = http.Get("/fields", {{"Origin", "http://tools.example:8080"}});
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->get_header_value("Access-Control-Allow-Origin"), "http://tools.example:8080");
  auto other = http.Get("/fields", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_header("Access-Control-Allow-Origin"));

  // /json lists only POST, so this OPTIONS request is answered by the layer: 204, with the
  // permission in the headers.
  auto preflight = http.Options("/json", {{"Origin", "http://tools.example:8080"},
                                          {"Access-Control-Request-Method", "POST"},
                                          {"Access-Control-Request-Headers", "content-type"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "http://tools.example:8080");
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  auto foreign = http.Options("/json", {{"Origin", "http://evil.example"},
                                        {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(foreign);
  // Only the missing header is checked, not the status, since that absence is what makes a browser
  // refuse the real request.
  EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));
}

TEST_F(ServiceShell, RequestLogCannotBeForged) {
  // %0A decodes to a newline. Written raw, it would end the record and start a line that looks
  // like a separate INFO entry.
  auto r = http.Get("/nowhere%0AINFO:adbdeck:forged");
  ASSERT_TRUE(r);
  std::string log = server.log_text("GET /nowhere");
  EXPECT_EQ(log.find("\nINFO:adbdeck:forged"), std::string::npos) << log;
  // Shows the request was logged at all; without this the check above would also pass on an empty
  // log.
  EXPECT_NE(log.find("INFO:adbdeck:GET /nowhere"), std::string::npos) << log;
}

// Forty requests stuck on slow device commands must not starve the pages:
// the quick request has to be answered while all forty are still held.
TEST(Workers, SlowRequestsLeaveOthersAnswering) {
  // The slow handlers capture these by reference, so they are declared before the server and
  // outlive its threads.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int held = 0;
  RouteTable routes = {
      {"/slow", {"GET"}, "slow",
       [&](const Request&, Response& res, Context&) {
         std::unique_lock lock(m);
         // Counts handlers that have started, each keeping one handler thread in the wait below
         // until `release` is set.
         ++held;
         cv.notify_all();
         cv.wait(lock, [&] { return release; });
         send_json(res, {{"slow", true}});
       }},
      {"/quick", {"GET"}, "quick",
       [](const Request&, Response& res, Context&) {
         send_json(res, {{"quick", true}});
       }},
  };
  TestServer server(routes, make_app_dir());
  // With 40 threads held, the pool needs at least one more for the quick request to run.
  constexpr int kSlow = 40;
  std::vector<std::thread> clients;
  for (int i = 0; i < kSlow; ++i)
    clients.emplace_back([&] { server.client().Get("/slow"); });
  bool all_held;
  {
    std::unique_lock lock(m);
    // Gives up after 30 seconds, so a pool that is too small fails the test and does not hang it.
    all_held = cv.wait_for(lock, std::chrono::seconds(30), [&] { return held == kSlow; });
  }
  // EXPECT and not ASSERT: an early return would destroy threads that were never joined, which
  // ends the process.
  EXPECT_TRUE(all_held) << "only " << held << " slow requests got a worker";
  int quick_status = 0;
  if (all_held) {
    // `release` is still false here, so no slow handler can have finished and given its thread to
    // this request.
    auto quick = server.client().Get("/quick");
    if (quick) quick_status = quick->status;
    std::lock_guard lock(m);
    EXPECT_EQ(held, kSlow);  // none of the slow ones had finished
  }
  {
    // Reached even when not all were held, so that the joins below can finish. Setting the flag
    // under `m` keeps a handler from testing it, missing the notification and then sleeping on.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& c : clients) c.join();
  // Without all forty held the quick request was never sent, and its status of 0 would only add a
  // second, misleading failure.
  if (all_held) {
    EXPECT_EQ(quick_status, 200);
  }
}

// Decided without listening: tests never bind beyond loopback.
TEST(HostPolicy, OtherAddressesOnlyBehindTheLock) {
  // The second argument tells whether the lock is in force. Loopback, IPv4 or IPv6, needs none;
  // the wildcard and LAN addresses do.
  EXPECT_TRUE(may_listen_on("127.0.0.1", false));
  EXPECT_TRUE(may_listen_on("::1", false));
  EXPECT_FALSE(may_listen_on("0.0.0.0", false));
  EXPECT_FALSE(may_listen_on("192.168.1.20", false));
  EXPECT_TRUE(may_listen_on("0.0.0.0", true));
  EXPECT_TRUE(may_listen_on("192.168.1.20", true));
}

TEST(HostPolicy, BoundElsewhereAcceptsOnlyItsOwnNames) {
  AccessPolicy lan{"192.0.2.10", {"deck.lan"}, {}};
  AccessPolicy any{"0.0.0.0", {"deck.lan"}, {}};
  AccessPolicy loop{"127.0.0.1", {"deck.lan"}, {}};
  struct Case {
    const AccessPolicy& policy;
    const char* host;
    bool allowed;
  } cases[] = {
      {lan, "192.0.2.10:5005", true}, {lan, "deck.lan:5005", true}, {lan, "DECK.LAN.", true},
      {lan, "localhost:5005", true},  {lan, "evil.example", false}, {lan, "", false},
      {any, "0.0.0.0:5005", false},   {any, "deck.lan", true},      {any, "192.0.2.10", false},
      {loop, "deck.lan", false},      {loop, "127.0.0.2:5005", true}, {loop, "::1", true},
      {loop, "localhost.evil.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_allowed(c.policy, c.host), c.allowed) << c.policy.bind_host << " / " << c.host;
}

TEST(LogEscaping, KeepsOneRecordOnOneLine) {
  // The backslash is doubled so that a typed "\n" and an escaped newline stay distinct. The escape
  // byte becomes \x1b, so a terminal showing the log does not act on it.
  EXPECT_EQ(escape_for_log("a\nb\rc\td\\e\x1b[31m"), "a\\nb\\rc\\td\\\\e\\x1b[31m");
  // The bytes c3 a9 form a valid UTF-8 character and stay as they are; a lone ff is not valid
  // UTF-8 and is written as \xff.
  EXPECT_EQ(escape_for_log("caf\xc3\xa9 \xff"), "caf\xc3\xa9 \\xff");
}

}  // namespace
}  // namespace adbdeck
