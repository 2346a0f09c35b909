#include "service/server.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "service/dispatch.h"
#include "service/exchange.h"
#include "service/http_io.h"
#include "service/static_files.h"
#include "service/work_pool.h"

namespace adbdeck {
namespace {

using Clock = std::chrono::steady_clock;

const Header kProtectiveHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
};

// One open connection, for the header deadline.
struct Connection {
  int fd = -1;
  Clock::time_point waiting_since;  // start of the wait for the next request's headers
  bool in_request = false;          // headers read, the request is being served
  bool cut = false;
};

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
    why = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  throw std::runtime_error("cannot listen on " + host + ":" + service + ": " + why);
}

int bound_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

uint64_t free_space(const std::filesystem::path& dir) {
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

bool is_form(const std::string& media_type) {
  return media_type == "multipart/form-data" || media_type == "application/x-www-form-urlencoded";
}

}  // namespace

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
  uint64_t spare = descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                          : descriptors / 2;
  size_t handlers = std::clamp<uint64_t>(spare / 2 / kDescriptorsPerHandler, kMinHandlerThreads,
                                         kHandlerThreads);
  uint64_t left = spare > handlers * kDescriptorsPerHandler ? spare - handlers * kDescriptorsPerHandler
                                                            : spare / 4;
  return {handlers, static_cast<unsigned>(std::min<uint64_t>(kMaxConnections, left))};
}

namespace {

ServerOptions with_shares(ServerOptions o) {
  if (o.handler_threads == 0 || o.max_connections == 0) {
    DescriptorShare share = share_descriptors(raise_descriptor_limit());
    if (o.handler_threads == 0) o.handler_threads = share.handler_threads;
    if (o.max_connections == 0) o.max_connections = share.connections;
  }
  return o;
}

}  // namespace

struct HttpServer::Impl {
  Impl(ServerOptions o, const RouteTable& r, Context& c)
      : options(with_shares(std::move(o))), routes(r), ctx(c),
        pool(options.handler_threads, options.admission_wait, kMaxWaitingRequests) {}

  ServerOptions options;
  const RouteTable& routes;
  Context& ctx;
  WorkPool pool;
  MHD_Daemon* daemon = nullptr;
  int port = 0;
  bool quiesced = false;
  std::atomic<int> suspended{0};

  std::mutex connections_mutex;
  std::set<Connection*> connections;

  std::thread housekeeper;
  std::mutex housekeeping_mutex;
  std::condition_variable housekeeping_wake;
  bool housekeeping_stop = false;

  // --- the connection loop's callbacks ---
  MHD_Result on_request(Exchange& ex, MHD_Connection* c, const char* method, const char* data,
                        size_t* size);
  MHD_Result begin(Exchange& ex, MHD_Connection* c, const char* method);
  MHD_Result receive(Exchange& ex, const char* data, size_t* size);
  MHD_Result body_complete(Exchange& ex);
  MHD_Result answer(Exchange& ex, Response res);
  MHD_Result wait_for_handler(Exchange& ex);
  bool submit(const std::shared_ptr<Exchange>& ex);
  void run(const std::shared_ptr<Exchange>& ex, bool admitted);
  void resume(Exchange& ex);  // with ex.mutex held
  Response not_found(const Request& req);
  void mark_request(MHD_Connection* c, bool in_request);
  void housekeeping();
};

// ---------------------------------------------------------------------------
// The access handler: called once the headers are in, then once per piece
// of body, then once more at the body's end (and again after each resume).

MHD_Result HttpServer::Impl::on_request(Exchange& ex, MHD_Connection* c, const char* method,
                                        const char* data, size_t* size) {
  if (ex.answered) {
    *size = 0;  // the answer is out; what is left of the body is dropped
    return MHD_YES;
  }
  if (!ex.started) return begin(ex, c, method);
  if (*size > 0) return receive(ex, data, size);
  return body_complete(ex);
}

MHD_Result HttpServer::Impl::begin(Exchange& ex, MHD_Connection* c, const char* method) {
  ex.started = true;
  ex.conn = c;
  mark_request(c, true);
  Request& req = ex.req;
  req.method = method;
  MHD_get_connection_values(
      c, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
        static_cast<std::vector<Header>*>(cls)->push_back({key, value ? value : ""});
        return MHD_YES;
      },
      &req.headers);
  size_t q = ex.raw_uri.find('?');
  if (q != std::string::npos) req.query = ex.raw_uri.substr(q + 1);
  try {
    req.path = percent_decode(ex.raw_uri.substr(0, q), false);
  } catch (const BadInput&) {
    req.path = ex.raw_uri.substr(0, q);
    return answer(ex, refusal(400, "Bad Request: malformed path"));
  }
  ex.has_body = req.has_header("Transfer-Encoding") || req.content_length().value_or(0) > 0;

  const bool is_static = req.path.starts_with(kStaticPrefix) || req.path == "/favicon.ico";
  ex.route = is_static ? nullptr : find_route(routes, req.path);
  Verdict verdict = front_door(options.access, options.session_check, req, ex.route, is_static);
  ex.extra = std::move(verdict.extra);
  if (verdict.answer) return answer(ex, std::move(*verdict.answer));
  if (is_static) {
    std::string relative = req.path == "/favicon.ico" ? "icons/favicon.svg"
                                                      : req.path.substr(std::strlen(kStaticPrefix));
    auto asset = options.static_dir.empty() ? std::nullopt
                                            : static_answer(options.static_dir, relative, req);
    return answer(ex, asset ? std::move(*asset) : not_found(req));
  }
  if (!ex.route) return answer(ex, not_found(req));

  auto declared = req.content_length();
  if (ex.route->body == BodyKind::kSmall) {
    if (declared && *declared > kMaxBodyBytes)
      return answer(ex, refusal(413, "Payload Too Large"));
    if (req.media_type() == "multipart/form-data")
      ex.post = MHD_create_post_processor(c, 16 * 1024, Exchange::collect_field, &ex);
    return MHD_YES;
  }
  // Streamed: the body must fit the upload limit and the free disk space.
  ex.body_limit = std::min(options.max_upload, free_space(options.upload_dir));
  if (declared && *declared > ex.body_limit)
    return answer(ex, refusal(413, declared > options.max_upload
                                       ? "Payload Too Large: above the upload limit"
                                       : "Payload Too Large: not enough free disk space"));
  std::weak_ptr<Exchange> weak = ex.weak_from_this();
  ex.stream = std::make_unique<BodyStream>([this, weak] {
    if (auto held = weak.lock()) {
      std::lock_guard lock(held->mutex);
      resume(*held);
    }
  });
  if (is_form(req.media_type()))
    ex.post = MHD_create_post_processor(c, 64 * 1024, Exchange::stream_field, &ex);
  // The handler starts now and reads the body as it comes.
  if (!submit(ex.shared_from_this()))
    return answer(ex, busy_answer(ex.route->answers == Answers::kPage, kBusyMessage, ctx));
  return MHD_YES;
}

MHD_Result HttpServer::Impl::receive(Exchange& ex, const char* data, size_t* size) {
  size_t n = *size;
  if (ex.route->body == BodyKind::kSmall) {
    ex.received += n;
    if (ex.received > kMaxBodyBytes) {
      // Only a chunked body gets here (a declared length was checked).
      if (answer(ex, refusal(413, "Payload Too Large")) == MHD_YES) {
        *size = 0;
        return MHD_YES;
      }
      return MHD_NO;
    }
    ex.req.body.append(data, n);
    if (ex.post && MHD_post_process(ex.post, data, n) != MHD_YES) ex.malformed = true;
    *size = 0;
    return MHD_YES;
  }
  {
    std::lock_guard lock(ex.mutex);
    if (ex.done) {
      // The handler answered before reading everything.
      *size = 0;
      return MHD_YES;
    }
    if (!ex.stream->has_room()) {
      // Keep the bytes where they are; BodyStream calls back once the
      // handler has made room.
      ex.suspended = true;
      ++suspended;
      MHD_suspend_connection(ex.conn);
      return MHD_YES;
    }
  }
  ex.received += n;
  if (ex.received > ex.body_limit) {
    ex.stream->abort("Payload Too Large: above the upload limit");
    return MHD_NO;
  }
  if (ex.post) {
    if (MHD_post_process(ex.post, data, n) != MHD_YES) {
      ex.stream->abort("Malformed form body");
      return MHD_NO;
    }
  } else {
    ex.stream->push({"", "", "", std::string(data, n)});
  }
  *size = 0;
  return MHD_YES;
}

MHD_Result HttpServer::Impl::body_complete(Exchange& ex) {
  if (ex.route->body == BodyKind::kStreamed) {
    if (!ex.body_ended) {
      ex.body_ended = true;
      if (ex.post) MHD_destroy_post_processor(ex.post);  // hands over the last pieces
      ex.post = nullptr;
      ex.stream->finish();
    }
    return wait_for_handler(ex);
  }
  if (!ex.submitted) {
    if (ex.post) MHD_destroy_post_processor(ex.post);
    ex.post = nullptr;
    if (ex.malformed) return answer(ex, refusal(400, "Bad Request: malformed form body"));
    if (!submit(ex.shared_from_this()))
      return answer(ex, busy_answer(ex.route->answers == Answers::kPage, kBusyMessage, ctx));
  }
  return wait_for_handler(ex);
}

MHD_Result HttpServer::Impl::wait_for_handler(Exchange& ex) {
  std::unique_lock lock(ex.mutex);
  if (ex.done) {
    Response res = std::move(ex.res);
    lock.unlock();
    return answer(ex, std::move(res));
  }
  ex.suspended = true;
  ++suspended;
  MHD_suspend_connection(ex.conn);
  return MHD_YES;
}

void HttpServer::Impl::resume(Exchange& ex) {
  if (!ex.suspended || ex.gone) return;
  ex.suspended = false;
  --suspended;
  MHD_resume_connection(ex.conn);
}

bool HttpServer::Impl::submit(const std::shared_ptr<Exchange>& ex) {
  ex->submitted = true;
  return pool.submit([this, ex](bool admitted) { run(ex, admitted); });
}

// On a pool thread (or, for a request turned away, the housekeeping thread).
void HttpServer::Impl::run(const std::shared_ptr<Exchange>& ex, bool admitted) {
  Response res;
  const Route& route = *ex->route;
  if (!admitted) {
    res = busy_answer(route.answers == Answers::kPage, kBusyMessage, ctx);
  } else if (!ex->stream && ex->client_gone()) {
    res = refusal(503, "Client went away");  // nobody left to run the device commands for
  } else {
    ex->req.stream = ex->stream.get();
    dispatch(route, ex->req, res, ctx);
  }
  if (ex->stream) ex->stream->close_reader();
  std::lock_guard lock(ex->mutex);
  ex->res = std::move(res);
  ex->done = true;
  resume(*ex);
}

MHD_Result HttpServer::Impl::answer(Exchange& ex, Response res) {
  ex.answered = true;
  for (const auto& h : kProtectiveHeaders) res.set_header(h.name, h.value);
  for (const auto& h : ex.extra) res.set_header(h.name, h.value);
  // Device data is never kept by the browser; static assets set their own.
  if (res.header("Cache-Control").empty()) res.set_header("Cache-Control", "no-store");
  // A body left unread would otherwise be taken for the next request.
  bool unread_body = ex.has_body && !ex.body_ended && !ex.submitted;
  if (unread_body || (ex.route && ex.route->body == BodyKind::kStreamed && !ex.body_ended))
    res.set_header("Connection", "close");

  MHD_Response* r;
  if (res.file) {
    r = MHD_create_response_from_fd64(res.file->size, res.file->fd);
    if (r) res.file->fd = -1;  // now the library's to close
  } else if (res.producer) {
    auto* producer = new Response::Producer(std::move(res.producer));
    r = MHD_create_response_from_callback(
        res.producer_size.value_or(MHD_SIZE_UNKNOWN), 64 * 1024,
        [](void* cls, uint64_t pos, char* buf, size_t max) -> ssize_t {
          long n = (*static_cast<Response::Producer*>(cls))(pos, buf, max);
          if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
          if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
          return n;
        },
        producer, [](void* cls) { delete static_cast<Response::Producer*>(cls); });
    if (!r) delete producer;
  } else {
    r = MHD_create_response_from_buffer(res.body.size(), res.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (!r) return MHD_NO;
  for (const auto& h : res.headers)
    if (MHD_add_response_header(r, h.name.c_str(), h.value.c_str()) != MHD_YES)
      ctx.log.warning("Header refused: " + h.name);
  MHD_Result queued = MHD_queue_response(ex.conn, static_cast<unsigned>(res.status), r);
  MHD_destroy_response(r);
  ctx.log.info(ex.req.method + " " + ex.req.path + " " + std::to_string(res.status));
  return queued;
}

Response HttpServer::Impl::not_found(const Request& req) {
  if (req.accepts_html()) return error_page(ctx, "Not Found: nothing is served at this address", 404);
  return refusal(404, "Not Found");
}

void HttpServer::Impl::mark_request(MHD_Connection* c, bool in_request) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (!info || !info->socket_context) return;
  std::lock_guard lock(connections_mutex);
  auto* conn = static_cast<Connection*>(info->socket_context);
  conn->in_request = in_request;
  if (!in_request) conn->waiting_since = Clock::now();
}

void HttpServer::Impl::housekeeping() {
  std::unique_lock lock(housekeeping_mutex);
  while (!housekeeping_wake.wait_for(lock, std::chrono::milliseconds(100),
                                     [&] { return housekeeping_stop; })) {
    pool.expire_waiting();
    auto now = Clock::now();
    std::lock_guard conns(connections_mutex);
    for (Connection* conn : connections) {
      if (conn->in_request || conn->cut || now - conn->waiting_since < options.header_deadline)
        continue;
      // The library then sees the end of the stream and closes the connection.
      ::shutdown(conn->fd, SHUT_RDWR);
      conn->cut = true;
    }
  }
}

// ---------------------------------------------------------------------------

HttpServer::HttpServer(ServerOptions options, const RouteTable& routes, Context& context)
    : impl_(std::make_unique<Impl>(std::move(options), routes, context)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start(const std::string& host, int port) {
  Impl& im = *impl_;
  int fd = listen_on(host, port);
  im.port = bound_port(fd);
  unsigned limit = im.options.max_connections;

  auto access = [](void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                   const char* data, size_t* size, void** con_cls) -> MHD_Result {
    auto* held = static_cast<std::shared_ptr<Exchange>*>(*con_cls);
    if (!held) return MHD_NO;
    return static_cast<Impl*>(cls)->on_request(**held, c, method, data, size);
  };
  auto uri_log = [](void*, const char* uri, MHD_Connection*) -> void* {
    return new std::shared_ptr<Exchange>(std::make_shared<Exchange>(uri ? uri : ""));
  };
  auto completed = [](void* cls, MHD_Connection* c, void** con_cls,
                      MHD_RequestTerminationCode code) {
    auto* im = static_cast<Impl*>(cls);
    if (auto* held = static_cast<std::shared_ptr<Exchange>*>(*con_cls)) {
      Exchange& ex = **held;
      {
        std::lock_guard lock(ex.mutex);
        ex.gone = true;
      }
      if (ex.stream && code != MHD_REQUEST_TERMINATED_COMPLETED_OK)
        ex.stream->abort("The client went away");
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
      im->connections.erase(conn);
      delete conn;
      *socket_context = nullptr;
    }
  };
  auto library_log = [](void* cls, const char* format, va_list ap) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, ap);
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    static_cast<Impl*>(cls)->ctx.log.debug("http: " + text);
  };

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
  im.housekeeper = std::thread([&im] { im.housekeeping(); });
}

int HttpServer::port() const { return impl_->port; }

size_t HttpServer::handlers_running() const { return impl_->pool.running(); }

void HttpServer::stop_accepting() {
  Impl& im = *impl_;
  if (!im.daemon || im.quiesced) return;
  im.quiesced = true;
  MHD_socket fd = MHD_quiesce_daemon(im.daemon);
  if (fd != MHD_INVALID_SOCKET) ::close(fd);
}

void HttpServer::stop() {
  Impl& im = *impl_;
  if (!im.daemon) return;
  stop_accepting();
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
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MHD_stop_daemon(im.daemon);
  im.daemon = nullptr;
}

}  // namespace adbdeck
