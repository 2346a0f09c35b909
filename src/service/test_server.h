// Runs the real HTTP server on a loopback port for a test, with a scripted
// bridge, and stops it when the test ends. Throws when it cannot listen.
#pragma once

#include <filesystem>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "device_bridge/scripted_bridge.h"
#include "service/log.h"
#include "service/pages.h"
#include "service/server.h"

namespace adbdeck {

class TestServer {
 public:
  TestServer(RouteTable routes, const std::filesystem::path& app_dir,
             AccessPolicy access = {"127.0.0.1", {}, {}}, ServerOptions options = {})
      : routes_(std::move(routes)),
        log_("adbdeck", LogLevel::kInfo,
             [this](const std::string& line) {
               std::lock_guard lock(log_mutex_);
               log_text_ += line;
             }),
        pages_(app_dir / "templates"),
        context_{bridge, pages_, log_, jobs_} {
    options.access = access;
    options.static_dir = app_dir / "static";
    server_ = std::make_unique<HttpServer>(options, routes_, context_);
    server_->start("127.0.0.1", 0);
  }
  ~TestServer() { server_->stop(); }

  int port() const { return server_->port(); }
  HttpServer& server() { return *server_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(30, 0);
    return c;
  }
  // The request log line is written as the answer goes out; wait for
  // `expected` to show up (briefly) before returning what was logged.
  std::string log_text(const std::string& expected = "") const {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(log_mutex_);
        if (log_text_.find(expected) != std::string::npos) return log_text_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(log_mutex_);
    return log_text_;
  }

  ScriptedBridge bridge;

 private:
  RouteTable routes_;
  mutable std::mutex log_mutex_;
  std::string log_text_;
  Logger log_;
  Pages pages_;
  JobRegistry jobs_;
  Context context_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace adbdeck
