// Assembles the HTTP server: route table, access checks, cross-origin
// sharing, protective headers, static assets, request log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>

#include "service/guard.h"
#include "service/route.h"

namespace adbdeck {

struct ServerOptions {
  AccessPolicy access;
  std::filesystem::path static_dir;
  // Slow device commands hold a worker for up to their time limit; keep
  // enough workers that dozens of those leave the pages answering.
  size_t worker_threads = 96;
};

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// The server keeps references to `context` and `routes`; both must outlive it.
std::unique_ptr<httplib::Server> make_server(const ServerOptions& options,
                                             const RouteTable& routes, Context& context);

}  // namespace adbdeck
