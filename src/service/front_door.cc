#include "service/front_door.h"

#include <algorithm>

#include "base/text.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

bool lists(const Route& route, const std::string& method) {
  const auto& m = route.methods;
  if (method == "HEAD") return std::find(m.begin(), m.end(), "GET") != m.end();
  return std::find(m.begin(), m.end(), method) != m.end();
}

// A cross-site request is refused unless it is a top-level navigation: a
// link to the service from elsewhere still opens it, but an image tag, a
// script or a form on another site never reaches a handler.
bool cross_site_refused(const AccessPolicy& access, const Request& req) {
  if (!equals_ignoring_case(req.header("Sec-Fetch-Site"), "cross-site")) return false;
  if (req.method == "GET" && equals_ignoring_case(req.header("Sec-Fetch-Mode"), "navigate") &&
      equals_ignoring_case(req.header("Sec-Fetch-Dest"), "document"))
    return false;
  // An origin named with --cors-origin was granted access on purpose.
  return !(req.has_header("Origin") && is_cors_origin(access, req.header("Origin")));
}

// A form posted by one of the service's own pages: every answer carries
// "Referrer-Policy: no-referrer", under which the browser sends "Origin:
// null" with a form's POST, and marks the request same-origin in its fetch
// metadata (a header no page can set).
bool own_form_post(const Request& req, const std::optional<std::string>& origin) {
  return origin == "null" && equals_ignoring_case(req.header("Sec-Fetch-Site"), "same-origin");
}

}  // namespace

const Route* find_route(const RouteTable& routes, const std::string& path) {
  for (const auto& r : routes)
    if (r.path == path) return &r;
  return nullptr;
}

std::string allowed_methods(const Route& route) {
  std::string allow;
  for (const auto& m : route.methods) allow += (allow.empty() ? "" : ", ") + m;
  if (lists(route, "HEAD")) allow += ", HEAD";
  return allow + ", OPTIONS";
}

bool ambiguous_framing(const Request& req) {
  int lengths = 0, codings = 0;
  for (const auto& h : req.headers) {
    if (equals_ignoring_case(h.name, "Content-Length")) ++lengths;
    if (equals_ignoring_case(h.name, "Transfer-Encoding")) {
      ++codings;
      if (!equals_ignoring_case(h.value, "chunked")) return true;
    }
  }
  return lengths > 1 || codings > 1 || (lengths && codings);
}

Response refusal(int status, const std::string& why) {
  Response res;
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
  return res;
}

Verdict front_door(const AccessPolicy& access, const SessionCheck& session, const Request& req,
                   const Route* route, bool is_static) {
  Verdict v;
  if (ambiguous_framing(req)) {
    v.answer = refusal(400, "Bad Request: conflicting body length");
    return v;
  }
  if (!host_allowed(access, req.header("Host"))) {
    v.answer = refusal(403, "Forbidden: unexpected Host header");
    return v;
  }
  if (cross_site_refused(access, req)) {
    v.answer = refusal(403, "Forbidden: cross-site request refused");
    return v;
  }
  std::optional<std::string> origin;
  if (req.has_header("Origin")) origin = req.header("Origin");
  bool shared = origin && is_cors_origin(access, *origin);
  if (shared) {
    v.extra.push_back({"Access-Control-Allow-Origin", *origin});
    v.extra.push_back({"Vary", "Origin"});
  }
  if (req.method == "OPTIONS") {
    // Preflight and plain OPTIONS are answered here for every path.
    Response res;
    res.status = 204;
    if (shared) {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      std::string asked = req.header("Access-Control-Request-Headers");
      res.set_header("Access-Control-Allow-Headers", asked.empty() ? "Content-Type" : asked);
      res.set_header("Access-Control-Max-Age", "600");
    }
    v.answer = std::move(res);
    return v;
  }
  if (is_state_changing(req.method) && !origin_allowed(access, origin, req.header("Host")) &&
      !own_form_post(req, origin)) {
    v.answer = refusal(403, "Forbidden: cross-origin request refused");
    return v;
  }
  // Once a lock is configured every route is closed unless marked public.
  bool is_public = is_static || (route && route->is_public);
  if (session && !is_public && !session(req)) {
    // Answered in the route's own kind, so a page shows the way in and a
    // script gets an error object it can read.
    bool page = route ? route->answers == Answers::kPage : req.accepts_html();
    if (page) {
      v.answer = refusal(401, kSignInMessage);
      v.sign_in_page = true;
    } else {
      Response res;
      send_error(res, kSignInMessage, 401);
      v.answer = std::move(res);
    }
    return v;
  }
  if (route && !lists(*route, req.method)) {
    Response res = refusal(405, "Method Not Allowed");
    res.set_header("Allow", allowed_methods(*route));
    v.answer = std::move(res);
    return v;
  }
  if (is_static && req.method != "GET" && req.method != "HEAD") {
    Response res = refusal(405, "Method Not Allowed");
    res.set_header("Allow", "GET, HEAD, OPTIONS");
    v.answer = std::move(res);
  }
  return v;
}

}  // namespace adbdeck
