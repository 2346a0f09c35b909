/*
 * Decides from header text and the AccessPolicy alone whether a request may be served. Host and
 * origin comparisons ignore ASCII case. Hosts are compared without their port, through host_of(),
 * while origins are compared whole, scheme and port included. The functions keep no state, so they
 * can be called in any order.
 */
#include "service/guard.h"

#include <algorithm>
#include <arpa/inet.h>

#include "base/text.h"

namespace adbdeck {
namespace {

bool is_wildcard(std::string_view host) { return host == "0.0.0.0" || host == "::" || host.empty(); }

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string h = to_lower_ascii(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  in_addr v4;
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool may_listen_on(std::string_view host, bool lock_configured) {
  return lock_configured || is_loopback_host(host);
}

std::string host_of(std::string_view header) {
  std::string h = to_lower_ascii(header);
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    return close == std::string::npos ? h : h.substr(1, close - 1);
  }
  // A bare IPv6 address has several colons and no port.
  if (std::count(h.begin(), h.end(), ':') == 1) h = h.substr(0, h.find(':'));
  // "example." and "example" name the same host, so the final dot is dropped before comparing.
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

bool host_allowed(const AccessPolicy& policy, std::string_view host_header) {
  if (host_header.empty()) return false;
  std::string host = host_of(host_header);
  // Loopback names always reach a local service; a rebinding attack would
  // carry the attacker's own name here, not these.
  if (is_loopback_host(host)) return true;
  // A service bound to loopback answers to loopback names only; allowed_hosts is not consulted.
  if (is_loopback_host(policy.bind_host)) return false;
  if (!is_wildcard(policy.bind_host) && host == host_of(policy.bind_host)) return true;
  return std::any_of(policy.allowed_hosts.begin(), policy.allowed_hosts.end(),
                     [&](const std::string& name) { return host_of(name) == host; });
}

bool is_cors_origin(const AccessPolicy& policy, std::string_view origin) {
  std::string o = to_lower_ascii(origin);
  while (!o.empty() && o.back() == '/') o.pop_back();
  return std::any_of(policy.cors_origins.begin(), policy.cors_origins.end(),
                     [&](const std::string& allowed) {
                       std::string a = to_lower_ascii(allowed);
                       while (!a.empty() && a.back() == '/') a.pop_back();
                       return a == o;
                     });
}

bool origin_allowed(const AccessPolicy& policy, std::optional<std::string_view> origin,
                    std::string_view host_header) {
  if (!origin) return true;  // not a browser's cross-site request
  std::string o = to_lower_ascii(*origin);
  if (o == "http://" + to_lower_ascii(host_header)) return true;  // the service's own pages
  return is_cors_origin(policy, o);
}

bool is_state_changing(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace adbdeck
