// The HTTP layer against hostile and heavy clients: each limit, the
// admission control, the framing rules and the streamed routes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "service/http_io.h"
#include "service/dispatch.h"
#include "service/raw_client.h"
#include "service/test_server.h"
#include "service/work_pool.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace adbdeck {
namespace {

using testing::RawClient;
using testing::status_of;

fs::path app_dir() {
  static const testing::Scratch scratch("adbdeck-limits");
  static const fs::path dir = [] {
    const fs::path& d = scratch.dir();
    fs::create_directories(d / "templates");
    fs::create_directories(d / "static" / "icons");
    std::ofstream(d / "templates" / "error.html") << "<nav>menu</nav><p class=error>{{message}}</p>";
    std::ofstream(d / "static" / "app.js") << "let x = 1;";
    std::ofstream(d / "static" / "icons" / "favicon.svg") << "<svg/>";
    return d;
  }();
  return dir;
}

struct Counter {
  std::atomic<int> runs{0};
};

// A quick route that runs one device command, and one that echoes the body size.
RouteTable basic_routes(Counter& counter) {
  return {
      {"/", {"GET"}, "index",
       [&counter](const Request&, Response& res, Context& ctx) {
         ++counter.runs;
         ctx.bridge.run_adb_command({"shell", "getprop"});
         send_json(res, {{"ok", true}});
       },
       OnFailure::kPlainTextError, Answers::kPage},
      {"/echo", {"GET", "POST"}, "echo",
       [&counter](const Request& req, Response& res, Context&) {
         ++counter.runs;
         send_json(res, {{"size", req.body.size()}, {"path", req.path}});
       }},
  };
}

RouteTable streamed_routes();

std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Trickling headers hold nothing but a descriptor: pages keep answering, and
// each such connection is cut at the header deadline however steady its pace.
TEST(Limits, SlowHeadersNeitherStarvePagesNorStayForever) {
  Counter counter;
  ServerOptions options;
  options.header_deadline = 1s;
  TestServer server(basic_routes(counter), app_dir(), {"127.0.0.1", {}, {}}, options);
  constexpr int kSlow = 200;
  std::vector<RawClient> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(server.port());
    slow.back().send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  auto http = server.client();
  for (int round = 0; round < 3; ++round) {
    for (auto& c : slow) c.send("X-Slow: 1\r\n");
    auto r = http.Get("/echo");
    ASSERT_TRUE(r) << "round " << round;
    EXPECT_EQ(r->status, 200);
    std::this_thread::sleep_for(300ms);
  }
  // A client that keeps sending a header line every 300 ms for 6 s would
  // never trip an idle limit; the deadline still cuts it.
  RawClient steady(server.port());
  bool cut = false;
  for (int i = 0; i < 20 && !cut; ++i) {
    cut = !steady.send("X-Steady: " + std::to_string(i) + "\r\n") ||
          steady.closed_by_server(300ms);
  }
  EXPECT_TRUE(cut) << "a trickling client kept its connection for 6 s";
  EXPECT_EQ(counter.runs, 3);  // none of the slow requests reached a handler
}

TEST(Limits, HeaderFloodIsRefusedAndItsConnectionClosed) {
  Counter counter;
  TestServer server(basic_routes(counter), app_dir());
  RawClient flood(server.port());
  flood.send("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  // Up to 4 MB of headers; the server must stop reading long before.
  bool accepted_all = true;
  std::string block;
  for (int i = 0; i < 100; ++i) block += "X-Flood-" + std::to_string(i) + ": aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  for (int i = 0; i < 1000 && accepted_all; ++i) accepted_all = flood.send(block);
  std::string answer = flood.receive(5s);
  EXPECT_FALSE(accepted_all && status_of(answer) == 200);
  if (!answer.empty()) {
    EXPECT_EQ(status_of(answer), 431) << answer.substr(0, 80);
  }
  EXPECT_TRUE(flood.closed_by_server(5s));
  EXPECT_EQ(counter.runs, 0);
  auto r = server.client().Get("/echo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Limits, OversizedBodiesAreRefusedBeforeTheyAreRead) {
  Counter counter;
  TestServer server(basic_routes(counter), app_dir());
  // Declared: refused at once, without the body ever being sent.
  RawClient declared(server.port());
  declared.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                "Content-Length: 4294967296\r\n\r\n");
  std::string answer = declared.receive(5s, "\r\n\r\n");
  EXPECT_EQ(status_of(answer), 413) << answer;
  EXPECT_TRUE(declared.closed_by_server(5s));
  // The same to a path that does not exist, and to a streamed route of another size.
  RawClient unknown(server.port());
  unknown.send("PUT /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n");
  EXPECT_EQ(status_of(unknown.receive(5s, "\r\n\r\n")), 404);
  EXPECT_TRUE(unknown.closed_by_server(5s));
  // Chunked, so the size shows only as it arrives: answered at the limit,
  // then cut off.
  RawClient chunked(server.port());
  chunked.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
               "Transfer-Encoding: chunked\r\n\r\n");
  std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  int sent = 0;
  while (sent < 64 && chunked.send(chunk)) ++sent;  // up to 4 MiB
  std::string cut = chunked.receive(5s);
  EXPECT_EQ(status_of(cut), 413) << cut.substr(0, 80);
  EXPECT_TRUE(chunked.closed_by_server(5s));
  EXPECT_EQ(counter.runs, 0);
  // Just under the limit is served.
  auto ok = server.client().Post("/echo", std::string(kMaxBodyBytes, 'b'), "text/plain");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(Json::parse(ok->body)["size"], kMaxBodyBytes);
}

// The byte limit holds for the header block as a whole, however it is cut
// into lines, and so does the count of lines.
TEST(Limits, HeaderBlockIsMeasuredInBytesAndLines) {
  Counter counter;
  TestServer server(basic_routes(counter), app_dir());
  auto lines = [](int count, size_t value_bytes) {
    std::string block;
    for (int i = 0; i < count; ++i) block += "X-Pad-" + std::to_string(i) + ": " + std::string(value_bytes, 'v') + "\r\n";
    return block;
  };
  struct Case {
    const char* what;
    std::string headers;
    int status;
  } cases[] = {
      {"one 17 KiB line", lines(1, 17 * 1024), 431},
      {"one 40 KiB line", lines(1, 40 * 1024), 431},
      {"one 63 KiB line", lines(1, 63 * 1024), 431},
      {"two 9 KiB lines", lines(2, 9 * 1024), 431},
      {"101 short lines", lines(101, 4), 431},
      {"one 15 KiB line", lines(1, 15 * 1024), 200},
      {"95 short lines", lines(95, 4), 200},
  };
  int served = 0;
  for (const auto& c : cases) {
    RawClient client(server.port());
    client.send(get("/echo", c.headers));
    std::string answer = client.receive(5s, "\r\n\r\n");
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 80);
    if (c.status == 431) {
      EXPECT_TRUE(client.closed_by_server(5s)) << c.what;
    } else {
      ++served;
    }
  }
  EXPECT_EQ(counter.runs, served);
}

// A NUL byte in any request value is refused, never cut short: C strings on
// the way to adb would end at it ("/sdcard/Alarms\0/elsewhere" would land in
// /sdcard/Alarms). A NUL inside an uploaded file's content is just data.
TEST(Limits, NulInRequestValuesIsRefused) {
  Counter counter;
  RouteTable routes = basic_routes(counter);
  for (auto& r : streamed_routes()) routes.push_back(std::move(r));
  TestServer server(routes, app_dir());
  auto http = server.client();
  const std::string nul("\0", 1);
  struct Case {
    const char* what;
    std::function<httplib::Result()> send;
    int status;
  } cases[] = {
      {"query %00", [&] { return http.Get("/echo?path=/sdcard/Alarms%00/elsewhere"); }, 400},
      {"query %2500 (a literal text)", [&] { return http.Get("/echo?path=/sdcard/Alarms%2500"); }, 200},
      {"page query %00", [&] { return http.Get("/?x=%00", {{"Accept", "text/html"}}); }, 400},
      {"form %00", [&] { return http.Post("/echo", "destination=/sdcard/Alarms%00/x", "application/x-www-form-urlencoded"); }, 400},
      {"form raw NUL", [&] { return http.Post("/echo", "destination=a" + nul + "b", "application/x-www-form-urlencoded"); }, 400},
      {"JSON \\u0000", [&] { return http.Post("/echo", R"({"path": "/sdcard/Alarms\u0000/elsewhere"})", "application/json"); }, 400},
      {"JSON escaped backslash, then u0000", [&] { return http.Post("/echo", R"({"path": "C:\\u0000"})", "application/json"); }, 200},
      {"JSON \\u0000 in a key", [&] { return http.Post("/echo", R"({"a\u0000b": 1})", "application/json"); }, 400},
      {"multipart field", [&] {
         return http.Post("/echo", httplib::MultipartFormDataItems{{"destination", "/sdcard/Alarms" + nul + "/x", "", ""}});
       }, 400},
      {"multipart file content", [&] {
         return http.Post("/echo", httplib::MultipartFormDataItems{{"file", "a" + nul + "b", "a.bin", "application/octet-stream"}});
       }, 200},
      {"streamed field", [&] {
         return http.Post("/upload", httplib::MultipartFormDataItems{{"destination", "/sdcard/Alarms" + nul + "/x", "", ""},
                                                                     {"file", "abc", "a.txt", "text/plain"}});
       }, 400},
      {"streamed file content", [&] {
         return http.Post("/upload", httplib::MultipartFormDataItems{{"destination", "/sdcard/Alarms", "", ""},
                                                                     {"file", "a" + nul + "b", "a.bin", "application/octet-stream"}});
       }, 200},
  };
  int served = 0;
  for (const auto& c : cases) {
    auto r = c.send();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    if (c.status == 400 && r->get_header_value("Content-Type") == "application/json") {
      EXPECT_EQ(Json::parse(r->body)["error"], kNulMessage) << c.what;
    }
    if (c.status == 200 && std::string(c.what).find("streamed") == std::string::npos) ++served;
  }
  EXPECT_EQ(counter.runs, served);  // no refused value reached a handler
}

TEST(Limits, ContradictoryLengthsAreRefused) {
  Counter counter;
  TestServer server(basic_routes(counter), app_dir());
  const char* cases[] = {
      "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
      "Content-Length: 5\r\nContent-Length: 6\r\n",
      "Content-Length: 5\r\nContent-Length: 5\r\n",
      "Transfer-Encoding: gzip, chunked\r\n",
      "Content-Length: +5\r\n",
  };
  for (const char* headers : cases) {
    RawClient c(server.port());
    // The second request is smuggled if the first body's end is read wrongly.
    c.send(std::string("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n") +
           headers + "\r\n5\r\nhello\r\n0\r\n\r\n" + get("/echo?smuggled"));
    std::string answer = c.receive(5s);
    EXPECT_EQ(status_of(answer), 400) << headers << answer.substr(0, 80);
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << headers;
    EXPECT_TRUE(c.closed_by_server(5s)) << headers;
  }
  EXPECT_EQ(counter.runs, 0);
}

TEST(Limits, PipelinedRequestsAreAnsweredInOrder) {
  Counter counter;
  TestServer server(basic_routes(counter), app_dir());
  RawClient c(server.port());
  std::string batch;
  for (int i = 0; i < 5; ++i) batch += get("/echo?n=" + std::to_string(i));
  // A GET with a body: the body is the body, never the next request.
  std::string inner = get("/nowhere");
  batch += "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(inner.size()) + "\r\n\r\n" + inner;
  batch += get("/static/app.js", "Connection: close\r\n");
  c.send(batch);
  std::string answers = c.receive(10s);
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    at = answers.find("HTTP/1.1 ", at);
    ASSERT_NE(at, std::string::npos) << "answer " << i << " missing:\n" << answers;
    EXPECT_EQ(status_of(answers.substr(at)), 200) << i;
    at += 9;
  }
  at = answers.find("HTTP/1.1 ", at);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(answers.find("let x = 1;", at), std::string::npos) << answers.substr(at);
  EXPECT_EQ(answers.find("404"), std::string::npos);
  EXPECT_EQ(counter.runs, 6);
}

// A cross-site image tag or script must not run device commands; a link
// from another site still opens the page.
TEST(Limits, CrossSiteRequestsAreRefusedUnlessTopLevelNavigation) {
  Counter counter;
  TestServer server(basic_routes(counter), app_dir(), {"127.0.0.1", {}, {"http://tools.example:8080"}});
  auto http = server.client();
  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"},
        {"Origin", "http://evil.example"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"},
        {"Origin", "http://tools.example:8080"}}, 200},  // granted with --cors-origin
      {{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}}, 200},
      {{{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}}, 200},
  };
  int served = 0;
  for (const auto& c : cases) {
    auto r = http.Get("/", c.headers);
    ASSERT_TRUE(r);
    std::string described;
    for (auto& [k, v] : c.headers) described += k + ": " + v + " ";
    EXPECT_EQ(r->status, c.status) << described;
    if (c.status == 200) ++served;
  }
  EXPECT_EQ(counter.runs, served);
  EXPECT_EQ(server.bridge.calls().size(), static_cast<size_t>(served));
  // A cross-site form post is refused too.
  auto post = http.Post("/echo", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
                                  {"Sec-Fetch-Dest", "document"}}, "a=b",
                        "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);
}

TEST(Limits, UnknownPathsAndCaching) {
  Counter counter;
  TestServer server(basic_routes(counter), app_dir());
  auto http = server.client();
  auto plain = http.Get("/nowhere");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 404);
  EXPECT_EQ(plain->body.find("\"error\""), std::string::npos);
  auto browser = http.Get("/nowhere", {{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}});
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->status, 404);
  EXPECT_NE(browser->body.find("<nav>menu</nav>"), std::string::npos);
  EXPECT_EQ(browser->get_header_value("Content-Type"), "text/html; charset=utf-8");
  auto icon = http.Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->body, "<svg/>");
  for (auto path : {"/static/app.js%00.png", "/static/..%2Fapp.js", "/static/%2e%2e/static/app.js"}) {
    auto r = http.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_NE(r->status, 200) << path;
  }
  // Routes exact: no trailing-slash or prefix matches.
  auto slash = http.Get("/echo/");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->status, 404);

  auto data = http.Get("/echo");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->get_header_value("Cache-Control"), "no-store");
  auto js = http.Get("/static/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(js->get_header_value("Cache-Control").find("max-age="), std::string::npos);
  std::string tag = js->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  auto again = http.Get("/static/app.js", {{"If-None-Match", tag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  auto since = http.Get("/static/app.js", {{"If-Modified-Since", js->get_header_value("Last-Modified")}});
  ASSERT_TRUE(since);
  EXPECT_EQ(since->status, 304);
}

TEST(Limits, RequestLogHasPathAndStatusOnly) {
  Counter counter;
  TestServer server(basic_routes(counter), app_dir());
  auto r = server.client().Post("/echo?password=hunter2", "secret=body-value", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  std::string log = server.log_text("POST /echo 200");
  EXPECT_NE(log.find("INFO:adbdeck:POST /echo 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_EQ(log.find("body-value"), std::string::npos) << log;
}

// With every handler thread held, a further request waits briefly and is
// then told to come back, instead of queueing behind slow device commands.
TEST(Admission, BusyAnswersWithRetryAfter) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int held = 0;
  RouteTable routes = {
      {"/slow", {"GET"}, "slow",
       [&](const Request&, Response& res, Context&) {
         std::unique_lock lock(m);
         ++held;
         cv.notify_all();
         cv.wait(lock, [&] { return release; });
         send_json(res, {{"slow", true}});
       }},
      {"/page", {"GET"}, "page", [](const Request&, Response& res, Context&) { send_json(res, {}); },
       OnFailure::kPlainTextError, Answers::kPage},
  };
  ServerOptions options;
  options.handler_threads = 2;
  options.admission_wait = 200ms;
  TestServer server(routes, app_dir(), {"127.0.0.1", {}, {}}, options);
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i) holders.emplace_back([&] { server.client().Get("/slow"); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return held == 2; }));
  }
  auto json = server.client().Get("/slow");
  auto page = server.client().Get("/page", {{"Accept", "text/html"}});
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : holders) t.join();
  ASSERT_TRUE(json && page);
  EXPECT_EQ(json->status, 503);
  EXPECT_EQ(json->get_header_value("Retry-After"), std::to_string(kRetryAfterSeconds));
  EXPECT_TRUE(Json::parse(json->body)["error"].is_string());
  EXPECT_EQ(page->status, 503);
  EXPECT_NE(page->body.find("<nav>menu</nav>"), std::string::npos);
  EXPECT_EQ(held, 2);  // the turned-away request never ran
}

// The idle limit is for silent clients: a handler that waits on the device
// longer than it still gets its answer out.
TEST(Admission, SlowHandlersOutliveTheIdleLimit) {
  RouteTable routes = {
      {"/slow", {"GET"}, "slow", [](const Request&, Response& res, Context&) {
         std::this_thread::sleep_for(2500ms);
         send_json(res, {{"slow", true}});
       }}};
  ServerOptions options;
  options.idle_timeout_seconds = 1;
  TestServer server(routes, app_dir(), {"127.0.0.1", {}, {}}, options);
  auto r = server.client().Get("/slow");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// The bridge's own saturation signal, from any handler, is the same answer.
TEST(Admission, DeviceBusyFromAHandlerIs503) {
  Handler busy = [](const Request&, Response&, Context&) { throw DeviceBusy("adb slots taken"); };
  RouteTable routes = {
      {"/json", {"GET"}, "json", busy},
      {"/custom", {"GET"}, "custom", busy, OnFailure::kCustom},
      {"/page", {"GET"}, "page", busy, OnFailure::kPlainTextError, Answers::kPage},
  };
  TestServer server(routes, app_dir());
  auto http = server.client();
  for (auto path : {"/json", "/custom"}) {
    auto r = http.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << path;
    EXPECT_FALSE(r->get_header_value("Retry-After").empty()) << path;
    EXPECT_EQ(Json::parse(r->body)["error"], kBusyMessage) << path;
  }
  auto page = http.Get("/page");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 503);
  EXPECT_NE(page->body.find("<nav>menu</nav>"), std::string::npos);
}

// Once the lock's session check is in place, only public routes and the
// static assets are open without a session.
TEST(AccessHook, ClosesEveryRouteButThePublicOnes) {
  Counter counter;
  RouteTable routes = basic_routes(counter);
  routes.push_back({"/lockscreen", {"GET", "POST"}, "lock_screen",
                    [](const Request&, Response& res, Context&) { send_json(res, {}); },
                    OnFailure::kPlainTextError, Answers::kPage, BodyKind::kSmall, /*is_public=*/true});
  ServerOptions options;
  options.session_check = [](const Request& req) { return req.header("Cookie") == "session=good"; };
  TestServer server(routes, app_dir(), {"127.0.0.1", {}, {}}, options);
  auto http = server.client();
  struct Case {
    const char* path;
    const char* cookie;
    int status;
  } cases[] = {
      {"/", "", 401},           {"/echo", "session=bad", 401}, {"/nowhere", "", 401},
      {"/lockscreen", "", 200}, {"/static/app.js", "", 200},   {"/", "session=good", 200},
      {"/echo", "session=good", 200},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (*c.cookie) headers.insert({"Cookie", c.cookie});
    auto r = http.Get(c.path, headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.cookie;
  }
  EXPECT_EQ(counter.runs, 2);
}

// A streamed route reads the body piece by piece, multipart included.
RouteTable streamed_routes() {
  Handler sizes = [](const Request& req, Response& res, Context&) {
    Json fields = Json::object();
    BodyPiece piece;
    size_t pieces = 0;
    while (req.stream->next(piece)) {
      ++pieces;
      std::string key = piece.field.empty() ? "(body)" : piece.field;
      if (!fields.contains(key)) fields[key] = {{"bytes", 0}, {"filename", piece.filename}};
      fields[key]["bytes"] = fields[key]["bytes"].get<size_t>() + piece.data.size();
      if (piece.field == "destination") fields[key]["value"] = piece.data;
    }
    send_json(res, {{"fields", fields}, {"pieces", pieces}});
  };
  return {{"/upload", {"POST"}, "upload", sizes, OnFailure::kJsonError, Answers::kJson,
           BodyKind::kStreamed}};
}

// A body refused while it is still arriving gets its answer, then the
// connection closes: the rest is never read, and the client is not left
// with an empty reply.
TEST(Streamed, BodiesRefusedMidwayGetAnAnswerThenClose) {
  ServerOptions options;
  options.max_upload = 2 << 20;
  TestServer server(streamed_routes(), app_dir(), {"127.0.0.1", {}, {}}, options);
  auto refused = [&](const std::string& head, const std::string& body, int chunk_bytes, int max_chunks) {
    RawClient c(server.port());
    c.send(head);
    for (int i = 0; i < max_chunks; ++i) {
      std::string part = body.substr(std::min(body.size(), static_cast<size_t>(i) * chunk_bytes), chunk_bytes);
      if (part.empty() || !c.send(part)) break;
    }
    std::string answer = c.receive(5s, "\r\n\r\n");
    bool closed = c.closed_by_server(5s);
    return std::make_pair(status_of(answer), closed);
  };
  // Chunked past the upload limit.
  std::string chunks;
  for (int i = 0; i < 64; ++i) chunks += "10000\r\n" + std::string(0x10000, 'a') + "\r\n";  // 4 MiB
  auto [over, over_closed] = refused("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n", chunks, 0x10000, 64);
  EXPECT_EQ(over, 413);
  EXPECT_TRUE(over_closed);
  // A file name of 70 KB: a part header longer than the form parser holds.
  std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + std::string(70000, 'n') +
                     "\"\r\nContent-Type: text/plain\r\n\r\nabc\r\n--XyZ--\r\n";
  auto [name, name_closed] = refused("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                                     std::to_string(form.size()) + "\r\n\r\n", form, 0x4000, 64);
  EXPECT_EQ(name, 400);
  EXPECT_TRUE(name_closed);
  // The service is none the worse.
  auto ok = server.client().Post("/upload", "abc", "application/octet-stream");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST(Streamed, BodyArrivesPieceByPieceWithItsOwnLimit) {
  ServerOptions options;
  options.max_upload = 8 << 20;
  TestServer server(streamed_routes(), app_dir(), {"127.0.0.1", {}, {}}, options);
  auto http = server.client();
  std::string big(5 << 20, 'z');  // above the small-body limit, within this one
  httplib::MultipartFormDataItems items = {{"destination", "/sdcard/Download", "", ""},
                                           {"file", big, "photo 1.jpg", "image/jpeg"}};
  auto r = http.Post("/upload", items);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json a = Json::parse(r->body);
  EXPECT_EQ(a["fields"]["file"]["bytes"], big.size());
  EXPECT_EQ(a["fields"]["file"]["filename"], "photo 1.jpg");
  EXPECT_EQ(a["fields"]["destination"]["value"], "/sdcard/Download");
  EXPECT_GT(a["pieces"].get<size_t>(), 2u);

  auto raw = http.Post("/upload", big, "application/octet-stream");
  ASSERT_TRUE(raw);
  EXPECT_EQ(Json::parse(raw->body)["fields"]["(body)"]["bytes"], big.size());

  RawClient over(server.port());
  over.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " + std::to_string(options.max_upload + 1) + "\r\n\r\n");
  EXPECT_EQ(status_of(over.receive(5s, "\r\n\r\n")), 413);
}

// The connection is paused while a slow handler has a buffer's worth
// waiting, and resumed once it has read some of it.
TEST(Streamed, BufferFillsThenCallsBackWhenRead) {
  int woken = 0;
  BodyStream stream([&] { ++woken; });
  int pushed = 0;
  while (stream.has_room() && pushed < 1000) {
    stream.push({"", "", "", std::string(64 * 1024, 'p')});
    ++pushed;
  }
  EXPECT_EQ(pushed * 64 * 1024, static_cast<int>(kStreamBuffer));
  BodyPiece piece;
  ASSERT_TRUE(stream.next(piece));
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(stream.has_room());
  stream.abort("client left");
  for (int i = 1; i < pushed; ++i) ASSERT_TRUE(stream.next(piece));
  EXPECT_THROW(stream.next(piece), BodyAborted);
  // Once the handler is done, later pieces are dropped, not kept.
  BodyStream closed;
  closed.close_reader();
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(closed.has_room());
    closed.push({"", "", "", std::string(64 * 1024, 'p')});
  }
}

TEST(Streamed, AnswersStreamFromFilesAndProducers) {
  fs::path file = app_dir() / "download.bin";
  std::string content(3 << 20, 'd');
  std::ofstream(file, std::ios::binary) << content;
  RouteTable routes = {
      {"/file", {"GET"}, "file",
       [file](const Request&, Response& res, Context&) {
         int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
         res.stream_file(fd, fs::file_size(file), "application/octet-stream");
         res.set_header("Content-Disposition", "attachment; filename=\"download.bin\"");
       }},
      {"/count", {"GET"}, "count",
       [](const Request&, Response& res, Context&) {
         res.stream([](uint64_t offset, char* buf, size_t max) -> long {
           if (offset >= 100000) return 0;
           size_t n = std::min<size_t>(max, 100000 - offset);
           for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>('0' + (offset + i) % 10);
           return static_cast<long>(n);
         }, "text/plain");
       }},
  };
  TestServer server(routes, app_dir());
  auto http = server.client();
  auto f = http.Get("/file");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status, 200);
  EXPECT_EQ(f->body, content);
  EXPECT_EQ(f->get_header_value("Content-Disposition"), "attachment; filename=\"download.bin\"");
  auto c = http.Get("/count");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->body.size(), 100000u);
  EXPECT_EQ(c->body.substr(99990), "0123456789");
}

// A streamed route that reads its body to the end, and a page.
RouteTable upload_and_page_routes(std::atomic<int>& reading) {
  return {
      {"/upload", {"POST"}, "upload",
       [&reading](const Request& req, Response& res, Context&) {
         ++reading;
         BodyPiece piece;
         while (req.stream->next(piece)) {
         }
         send_json(res, {{"read", req.stream->bytes_read()}});
       },
       OnFailure::kJsonError, Answers::kJson, BodyKind::kStreamed},
      {"/page", {"GET"}, "page", [](const Request&, Response& res, Context&) { send_json(res, {}); },
       OnFailure::kPlainTextError, Answers::kPage},
  };
}

std::string upload_head(uint64_t length) {
  return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Stopping breaks off uploads still arriving, whatever the client's pace:
// neither a trickle nor a steady 2 MB/s holds the service up.
TEST(Stop, BreaksOffUploadsInProgress) {
  struct Pace {
    const char* name;
    size_t bytes;                     // sent every 100 ms
  } paces[] = {{"10 bytes/s", 1}, {"2 MB/s", 200 * 1000}};
  for (const auto& pace : paces) {
    std::atomic<int> reading{0};
    TestServer server(upload_and_page_routes(reading), app_dir());
    std::atomic<bool> done{false};
    std::thread client([&, port = server.port()] {
      RawClient c(port);
      c.send(upload_head(uint64_t{1} << 30));
      std::string block(pace.bytes, 'u');
      for (int i = 0; i < 100 && !done && c.send(block); ++i) std::this_thread::sleep_for(100ms);  // 10 s at most
    });
    ASSERT_TRUE(wait_for([&] { return reading == 1; }, 5s)) << pace.name;
    std::this_thread::sleep_for(300ms);
    auto started = std::chrono::steady_clock::now();
    server.server().stop();
    auto took = std::chrono::steady_clock::now() - started;
    done = true;
    client.join();
    EXPECT_LT(took, 2s) << pace.name << ": stopping took "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

// Uploads run on threads of their own: clients that trickle their uploads
// take those, never the threads that pages need, and uploads beyond that
// budget are told to come back.
TEST(Admission, TricklingUploadsLeavePagesTheirThreads) {
  std::atomic<int> reading{0};
  ServerOptions options;
  options.handler_threads = 4;
  options.upload_threads = 2;
  options.admission_wait = 200ms;
  TestServer server(upload_and_page_routes(reading), app_dir(), {"127.0.0.1", {}, {}}, options);
  constexpr int kUploads = 6;
  std::vector<RawClient> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.emplace_back(server.port());
    uploads.back().send(upload_head(1000) + "x");
  }
  ASSERT_TRUE(wait_for([&] { return reading == 2; }, 5s));
  std::this_thread::sleep_for(400ms);  // past the admission wait
  for (auto& u : uploads) u.send("x");
  auto page = server.client().Get("/page", {{"Accept", "text/html"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  int busy = 0;
  for (auto& u : uploads) busy += status_of(u.receive(300ms, "\r\n\r\n")) == 503;
  EXPECT_EQ(busy, kUploads - 2);
  EXPECT_EQ(reading, 2);
}

// Two callers stopping at once (the server and the pool's destructor, say):
// the threads are joined once, and both return after the running job.
TEST(WorkPool, StopFromTwoThreadsAtOnce) {
  WorkPool pool(2, 1s, 10);
  std::atomic<bool> finished{false};
  std::atomic<bool> started{false};
  ASSERT_TRUE(pool.submit([&](bool) {
    started = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  }));
  ASSERT_TRUE(wait_for([&] { return started.load(); }, 5s));
  std::atomic<int> failures{0}, returned_early{0};
  auto stop = [&] {
    try {
      pool.stop();
      if (!finished) ++returned_early;
    } catch (...) {
      ++failures;
    }
  };
  std::thread a(stop), b(stop);
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(returned_early, 0);
}

// Handlers and connections together never need more descriptors than the
// process has, even at the common limit of 1,024.
TEST(Start, DescriptorsAreSharedWithinTheLimit) {
  for (uint64_t limit : {256u, 1024u, 4096u, 20000u, 1048576u}) {
    DescriptorShare share = share_descriptors(limit);
    EXPECT_GE(share.handler_threads, kMinHandlerThreads) << limit;
    EXPECT_LE(share.handler_threads, kHandlerThreads) << limit;
    EXPECT_GE(share.upload_threads, kMinUploadThreads) << limit;
    EXPECT_LE(share.upload_threads, kUploadThreads) << limit;
    EXPECT_LE(share.handler_threads * kDescriptorsPerHandler + share.upload_threads * kDescriptorsPerUpload +
                  share.connections,
              limit)
        << limit;
  }
  EXPECT_GE(share_descriptors(1024).connections, 300u);
  EXPECT_EQ(share_descriptors(20000).connections, kMaxConnections);
}

TEST(Start, FailsLoudlyWhenThePortIsTaken) {
  Counter counter;
  TestServer first(basic_routes(counter), app_dir());
  RouteTable routes = basic_routes(counter);
  ScriptedBridge bridge;
  Pages pages(app_dir() / "templates");
  Logger log("adbdeck", LogLevel::kInfo, [](const std::string&) {});
  JobRegistry jobs;
  Context ctx{bridge, pages, log, jobs};
  HttpServer second(ServerOptions{}, routes, ctx);
  EXPECT_THROW(second.start("127.0.0.1", first.port()), std::runtime_error);
}

}  // namespace
}  // namespace adbdeck
