// The checks every request passes before any handler runs: framing, who is
// asking (Host, fetch metadata, Origin), cross-origin sharing, the method,
// and the lock's session hook. Pure: a request in, a verdict out.
#pragma once

#include <functional>
#include <optional>

#include "service/guard.h"
#include "service/http.h"
#include "service/route.h"

namespace adbdeck {

// The lock's session check (filled by its owner); empty while no lock
// password is configured. True when the request belongs to a signed-in
// session. Runs on the connection loop, so it must answer from memory.
using SessionCheck = std::function<bool(const Request&)>;

inline constexpr const char* kSignInMessage = "Locked: sign in at /lockscreen";
// The page a browser gets instead of a locked page (status 401).
inline constexpr const char* kSignInPage = "lockscreen.html";

struct Verdict {
  std::optional<Response> answer;  // set: the request is answered with this
  // The answer is a refusal for want of a session, and the request asked
  // for a page: the caller renders kSignInPage in its place.
  bool sign_in_page = false;
  std::vector<Header> extra;       // headers for whatever answers the request
};

const Route* find_route(const RouteTable& routes, const std::string& path);

// "GET, HEAD, OPTIONS" for the Allow header.
std::string allowed_methods(const Route& route);

// Length headers that disagree about where the body ends: more than one
// Content-Length, Content-Length beside Transfer-Encoding, or a transfer
// coding other than chunked. Such a request could be read two ways.
bool ambiguous_framing(const Request& req);

// `route` is the matched route, or null (a static asset or an unknown path).
Verdict front_door(const AccessPolicy& access, const SessionCheck& session, const Request& req,
                   const Route* route, bool is_static);

// The plain-text answer of the layer's own refusals.
Response refusal(int status, const std::string& why);

}  // namespace adbdeck
