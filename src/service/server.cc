#include "service/server.h"

#include <algorithm>

#include "service/http_io.h"

namespace adbdeck {
namespace {

const Route* find_route(const RouteTable& routes, const std::string& path) {
  for (const auto& r : routes)
    if (r.path == path) return &r;
  return nullptr;
}

std::string join_methods(const Route& route) {
  std::string allow;
  for (const auto& m : route.methods) allow += (allow.empty() ? "" : ", ") + m;
  if (std::find(route.methods.begin(), route.methods.end(), "GET") != route.methods.end())
    allow += ", HEAD";
  return allow + ", OPTIONS";
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

// Runs one handler and answers its failure the way its route asks.
void dispatch(const Route& route, const httplib::Request& req, httplib::Response& res,
              Context& ctx) {
  if (route.on_failure == OnFailure::kServerPage || route.on_failure == OnFailure::kCustom) {
    route.handler(req, res, ctx);  // escaping failures reach the layer's 500 page
    return;
  }
  try {
    route.handler(req, res, ctx);
  } catch (const std::exception& e) {
    ctx.log.error(route.name + " failed: " + e.what());
    send_error(res, e.what(), 500, route.on_failure == OnFailure::kJsonErrorSuccess);
  }
}

}  // namespace

std::unique_ptr<httplib::Server> make_server(const ServerOptions& options,
                                             const RouteTable& routes, Context& context) {
  auto server = std::make_unique<httplib::Server>();
  httplib::Server& svr = *server;
  const size_t workers = options.worker_threads;
  svr.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  svr.set_keep_alive_timeout(5);
  svr.set_payload_max_length(size_t{4} << 30);

  svr.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
  });

  AccessPolicy access = options.access;
  svr.set_pre_routing_handler([&routes, access](const httplib::Request& req,
                                                httplib::Response& res) {
    if (!host_allowed(access, req.get_header_value("Host"))) {
      refuse(res, 403, "Forbidden: unexpected Host header");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::optional<std::string> origin;
    if (req.has_header("Origin")) origin = req.get_header_value("Origin");
    if (origin && is_cors_origin(access, *origin)) {
      res.set_header("Access-Control-Allow-Origin", *origin);
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS") {
      // Preflight and plain OPTIONS are answered here for every path.
      if (origin && is_cors_origin(access, *origin)) {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        std::string asked = req.get_header_value("Access-Control-Request-Headers");
        res.set_header("Access-Control-Allow-Headers", asked.empty() ? "Content-Type" : asked);
        res.set_header("Access-Control-Max-Age", "600");
      }
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (is_state_changing(req.method) &&
        !origin_allowed(access, origin, req.get_header_value("Host"))) {
      refuse(res, 403, "Forbidden: cross-origin request refused");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (const Route* route = find_route(routes, req.path)) {
      bool listed = std::find(route->methods.begin(), route->methods.end(), req.method) !=
                    route->methods.end();
      if (req.method == "HEAD")
        listed = std::find(route->methods.begin(), route->methods.end(), "GET") !=
                 route->methods.end();
      if (!listed) {
        res.set_header("Allow", join_methods(*route));
        refuse(res, 405, "Method Not Allowed");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  for (const Route& route : routes) {
    auto handler = [&route, &context](const httplib::Request& req, httplib::Response& res) {
      dispatch(route, req, res, context);
    };
    for (const auto& method : route.methods) {
      if (method == "GET") svr.Get(route.path, handler);
      if (method == "POST") svr.Post(route.path, handler);
    }
  }
  if (!options.static_dir.empty()) svr.set_mount_point("/static", options.static_dir.string());

  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) refuse(res, 404, "Not Found");
    else if (res.status == 500) refuse(res, 500, "Internal Server Error");
  });
  svr.set_exception_handler([&context](const httplib::Request& req, httplib::Response& res,
                                       std::exception_ptr ep) {
    std::string what = "unknown failure";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    context.log.error("Unhandled failure on " + req.path + ": " + what);
    refuse(res, 500, "Internal Server Error");
  });
  svr.set_logger([&context](const httplib::Request& req, const httplib::Response& res) {
    context.log.info(req.method + " " + req.target + " " + std::to_string(res.status));
  });
  return server;
}

}  // namespace adbdeck
