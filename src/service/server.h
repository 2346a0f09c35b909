// The HTTP server: connections on one event loop (libmicrohttpd), handler
// work on a bounded pool, and the layer's own checks, limits and answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "service/front_door.h"
#include "service/guard.h"
#include "service/limits.h"
#include "service/route.h"

namespace adbdeck {

struct ServerOptions {
  AccessPolicy access;
  std::filesystem::path static_dir;
  // Largest streamed body, refused before it is read. Bodies go on to the
  // device as they arrive, so `upload_dir` no longer bounds them.
  uint64_t max_upload = kDefaultMaxUpload;
  std::filesystem::path upload_dir = std::filesystem::temp_directory_path();
  // 0: shared out from the descriptor limit (raised to the hard limit).
  size_t handler_threads = 0;
  // Threads for streamed bodies (uploads), apart from the handlers'; 0 as above.
  size_t upload_threads = 0;
  std::chrono::milliseconds admission_wait = kAdmissionWait;
  std::chrono::milliseconds header_deadline = kHeaderDeadline;
  unsigned idle_timeout_seconds = kIdleTimeoutSeconds;
  // Connections at once; 0 takes what the descriptor limit allows.
  unsigned max_connections = 0;
  SessionCheck session_check;
};

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

class HttpServer {
 public:
  // Keeps references to `routes` and `context`; both must outlive it.
  HttpServer(ServerOptions options, const RouteTable& routes, Context& context);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (0 picks a free port) and serves on its own
  // threads; throws std::runtime_error with the reason when it cannot.
  void start(const std::string& host, int port);
  int port() const;
  // Stops taking new connections; requests already read still run.
  void stop_accepting();
  // Breaks off the bodies still arriving (their handlers see the body
  // aborted and end at once), turns away requests still waiting, lets running
  // handlers finish, then closes every connection.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Raises the soft descriptor limit to the hard one; returns the new limit.
uint64_t raise_descriptor_limit();

struct DescriptorShare {
  size_t handler_threads;
  size_t upload_threads;
  unsigned connections;
};
// How `descriptors` are shared between handler threads and connections.
DescriptorShare share_descriptors(uint64_t descriptors);

}  // namespace adbdeck
