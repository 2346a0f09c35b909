// Who may talk to the service. The service drives a phone with full adb
// rights, so a browser page from anywhere else must not be able to use it:
// Host checks stop DNS rebinding, Origin checks stop cross-site form posts,
// and cross-origin sharing is granted only to origins named at start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

struct AccessPolicy {
  std::string bind_host;                  // the listening address
  std::vector<std::string> allowed_hosts; // extra names for the Host header
  std::vector<std::string> cors_origins;  // origins granted cross-origin access
};

bool is_loopback_host(std::string_view host);  // name or address, no port

// Whoever reaches the service controls the phone: an address reachable from
// other hosts is only for a service whose lock guards every route.
bool may_listen_on(std::string_view host, bool lock_configured);

// The host part of a Host header ("[::1]:5005" → "::1", "Example:80" → "example").
std::string host_of(std::string_view host_header);

// Whether a request that names this Host may be served.
bool host_allowed(const AccessPolicy& policy, std::string_view host_header);

// Whether a state-changing request with this Origin header may be served;
// `host_header` is the request's (already accepted) Host.
bool origin_allowed(const AccessPolicy& policy, std::optional<std::string_view> origin,
                    std::string_view host_header);

bool is_cors_origin(const AccessPolicy& policy, std::string_view origin);

bool is_state_changing(std::string_view method);

}  // namespace adbdeck
