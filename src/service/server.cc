/*
 * Opens the listening socket, runs the libmicrohttpd daemon on it and winds both down in a set
 * order. Each request gets an Exchange when its URI arrives; the access callback passes it to
 * on_request, and the completion callback drops the daemon's reference. Each connection has a
 * record that the housekeeping thread scans to cut slow clients, so connections_mutex guards both
 * the set and the records. Thread and connection counts left at 0 are worked out from the
 * descriptor limit before the pools are built.
 */
#include "service/server.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "service/server_impl.h"

namespace adbdeck {
namespace {

// Tries the resolved addresses in order and keeps the first that both binds and listens. The error
// thrown carries the last bind or listen failure; a failed socket() leaves `why` unchanged.
int listen_on(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(rc));
  std::string why = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) {
      freeaddrinfo(found);
      return fd;
    }
    // Read before close(), which may overwrite errno.
    why = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  throw std::runtime_error("cannot listen on " + host + ":" + service + ": " + why);
}

// Asks the socket itself, because with port 0 the kernel picks the number. The address family
// decides which structure holds the port.
int bound_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace

// An infinite hard limit is replaced by 1 << 20 (1,048,576) as the value to ask for. If raising
// fails, the old soft limit is returned; if the limits cannot be read, 1024.
uint64_t raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur;
}

DescriptorShare share_descriptors(uint64_t descriptors) {
  // Both branches meet at twice the reserve, so `spare` is never less than half the descriptors,
  // rounded down, and the subtraction cannot wrap.
  uint64_t spare = descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                          : descriptors / 2;
  // Handlers may claim up to half of `spare`, before the clamp to the fixed minimum and maximum.
  size_t handlers = std::clamp<uint64_t>(spare / 2 / kDescriptorsPerHandler, kMinHandlerThreads,
                                         kHandlerThreads);
  size_t uploads = std::clamp<size_t>(handlers / 2, kMinUploadThreads, kUploadThreads);
  uint64_t threads = handlers * kDescriptorsPerHandler + uploads * kDescriptorsPerUpload;
  // On a low limit the minimum thread counts can use up `spare`; connections then get a quarter of
  // it, where an unsigned subtraction would give zero or wrap.
  uint64_t left = spare > threads ? spare - threads : spare / 4;
  return {handlers, uploads, static_cast<unsigned>(std::min<uint64_t>(kMaxConnections, left))};
}

namespace {

// Touches the process's descriptor limit only if some count was left at 0. Counts set by the
// caller are kept and do not change the shares of the others.
ServerOptions with_shares(ServerOptions o) {
  if (o.handler_threads == 0 || o.upload_threads == 0 || o.max_connections == 0) {
    DescriptorShare share = share_descriptors(raise_descriptor_limit());
    if (o.handler_threads == 0) o.handler_threads = share.handler_threads;
    if (o.upload_threads == 0) o.upload_threads = share.upload_threads;
    if (o.max_connections == 0) o.max_connections = share.connections;
  }
  return o;
}

}  // namespace

// `options` is declared before the pools, so it is initialised first and they read the filled-in
// counts, never 0 meaning "choose".
HttpServer::Impl::Impl(ServerOptions o, const RouteTable& r, Context& c)
    : options(with_shares(std::move(o))), routes(r), ctx(c),
      pool(options.handler_threads, options.admission_wait, kMaxWaitingRequests),
      upload_pool(options.upload_threads, options.admission_wait, kMaxWaitingRequests) {}

// The socket context is the Connection stored by the notify callback in start(). Ending a request
// restarts `waiting_since`, so on a kept-alive connection the header deadline runs afresh for the
// next request.
void HttpServer::Impl::mark_request(MHD_Connection* c, bool in_request) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (!info || !info->socket_context) return;
  std::lock_guard lock(connections_mutex);
  auto* conn = static_cast<Connection*>(info->socket_context);
  conn->in_request = in_request;
  if (!in_request) conn->waiting_since = Clock::now();
}

void HttpServer::Impl::mark_lingering(MHD_Connection* c, Clock::time_point until) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (!info || !info->socket_context) return;
  std::lock_guard lock(connections_mutex);
  static_cast<Connection*>(info->socket_context)->linger_until = until;
}

// Runs about every 100 ms until stop() sets the flag. Records are deleted under connections_mutex,
// so the pointers stay valid during the scan.
void HttpServer::Impl::housekeeping() {
  std::unique_lock lock(housekeeping_mutex);
  while (!housekeeping_wake.wait_for(lock, std::chrono::milliseconds(100),
                                     [&] { return housekeeping_stop; })) {
    pool.expire_waiting();
    upload_pool.expire_waiting();
    auto now = Clock::now();
    std::lock_guard conns(connections_mutex);
    for (Connection* conn : connections) {
      if (conn->cut) continue;
      // A client that went quiet after an answer in the middle of its body.
      bool linger_over = conn->linger_until != Clock::time_point{} && now > conn->linger_until;
      // Also true of a kept-alive connection that sends nothing after its last answer, not just of
      // a new one with slow headers.
      bool headers_late = !conn->in_request && now - conn->waiting_since >= options.header_deadline;
      if (!linger_over && !headers_late) continue;
      // The library then sees the end of the stream and closes the connection.
      ::shutdown(conn->fd, SHUT_RDWR);
      // Keeps later rounds from shutting the socket down again while the library has yet to close
      // it.
      conn->cut = true;
    }
  }
}

// ---------------------------------------------------------------------------

HttpServer::HttpServer(ServerOptions options, const RouteTable& routes, Context& context)
    : impl_(std::make_unique<Impl>(std::move(options), routes, context)) {}

// Harmless after an explicit stop() or a start() that threw: with no daemon, stop() returns at
// once.
HttpServer::~HttpServer() { stop(); }

void HttpServer::start(const std::string& host, int port) {
  Impl& im = *impl_;
  int fd = listen_on(host, port);
  im.port = bound_port(fd);
  unsigned limit = im.options.max_connections;

  auto access = [](void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                   const char* data, size_t* size, void** con_cls) -> MHD_Result {
    // The library calls this several times per request: for the headers, for pieces of the body
    // and at its end. All calls find the same Exchange through `con_cls`.
    auto* held = static_cast<std::shared_ptr<Exchange>*>(*con_cls);
    if (!held) return MHD_NO;
    return static_cast<Impl*>(cls)->on_request(**held, c, method, data, size);
  };
  auto uri_log = [](void*, const char* uri, MHD_Connection*) -> void* {
    // The returned pointer becomes the request's `con_cls`. It is a heap-held shared_ptr, so pool
    // threads can share the Exchange and outlive the request.
    return new std::shared_ptr<Exchange>(std::make_shared<Exchange>(uri ? uri : ""));
  };
  auto completed = [](void* cls, MHD_Connection* c, void** con_cls,
                      MHD_RequestTerminationCode code) {
    auto* im = static_cast<Impl*>(cls);
    if (auto* held = static_cast<std::shared_ptr<Exchange>*>(*con_cls)) {
      Exchange& ex = **held;
      {
        std::lock_guard lock(ex.mutex);
        // Set under the Exchange's mutex because a pool thread may still hold the Exchange after
        // the reference below is deleted.
        ex.gone = true;
      }
      if (ex.stream) {
        if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK) ex.stream->abort("The client went away");
        im->untrack_body(ex);
      }
      delete held;
      *con_cls = nullptr;
    }
    im->mark_request(c, false);
  };
  auto notify = [](void* cls, MHD_Connection* c, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
    auto* im = static_cast<Impl*>(cls);
    std::lock_guard lock(im->connections_mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      auto* conn = new Connection{info ? info->connect_fd : -1, Clock::now()};
      im->connections.insert(conn);
      *socket_context = conn;
    } else if (auto* conn = static_cast<Connection*>(*socket_context)) {
      // Erased and deleted under the same lock, so housekeeping cannot meet a freed record.
      im->connections.erase(conn);
      delete conn;
      *socket_context = nullptr;
    }
  };
  auto library_log = [](void* cls, const char* format, va_list ap) {
    // Messages longer than 511 characters are cut.
    char line[512];
    std::vsnprintf(line, sizeof line, format, ap);
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    static_cast<Impl*>(cls)->ctx.log.debug("http: " + text);
  };

  // The port argument is 0 because the daemon uses the socket already opened. Suspend and resume
  // must be enabled for requests to be parked while a handler works. The unary plus turns each
  // captureless lambda into a plain function pointer for the C variadic call.
  im.daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr,
      nullptr, +access, &im,
      MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_CONNECTION_LIMIT, limit,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, im.options.idle_timeout_seconds,
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_URI_LOG_CALLBACK, +uri_log, &im,
      MHD_OPTION_NOTIFY_COMPLETED, +completed, &im,
      MHD_OPTION_NOTIFY_CONNECTION, +notify, &im,
      MHD_OPTION_EXTERNAL_LOGGER, +library_log, &im,
      MHD_OPTION_END);
  if (!im.daemon) {
    ::close(fd);
    throw std::runtime_error("cannot start the HTTP server on " + host + ":" + std::to_string(port));
  }
  // Started last, so a start() that throws leaves no thread to join.
  im.housekeeper = std::thread([&im] { im.housekeeping(); });
}

int HttpServer::port() const { return impl_->port; }

void HttpServer::stop_accepting() {
  Impl& im = *impl_;
  if (!im.daemon || im.quiesced) return;
  im.quiesced = true;
  // Quiescing hands the listening socket back to the caller, so closing it falls to this method.
  // `quiesced` makes the second call, from stop(), do nothing.
  MHD_socket fd = MHD_quiesce_daemon(im.daemon);
  if (fd != MHD_INVALID_SOCKET) ::close(fd);
}

void HttpServer::stop() {
  Impl& im = *impl_;
  if (!im.daemon) return;
  stop_accepting();
  // Comes before the pools stop: an upload handler waiting for more of its body would otherwise
  // hold up upload_pool.stop().
  im.abort_bodies("The service is stopping");
  im.upload_pool.stop();
  im.pool.stop();  // every suspended request now has its answer
  {
    std::lock_guard lock(im.housekeeping_mutex);
    im.housekeeping_stop = true;
  }
  im.housekeeping_wake.notify_all();
  if (im.housekeeper.joinable()) im.housekeeper.join();
  // Give the loop a moment to send those answers.
  for (int i = 0; i < 100 && im.suspended > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // `suspended` reaching 0 means requests were resumed, not that their answers were written. With
  // the loop above, the pause is at most about 100 × 10 + 50 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MHD_stop_daemon(im.daemon);
  im.daemon = nullptr;
}

}  // namespace adbdeck
