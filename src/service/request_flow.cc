#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "service/dispatch.h"
#include "service/http_io.h"
#include "service/server_impl.h"
#include "service/static_files.h"

namespace adbdeck {
namespace {

const Header kProtectiveHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
};


std::string peer_address(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* sa = info->client_addr;
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  return text;
}

// The lock page in place of a page that needs a session.
Response sign_in_answer(const Context& ctx) {
  Response res;
  try {
    TemplateData values{TemplateData::type::object};
    values.set("configured", true);
    values.set("notice", "This service is locked. Enter the password to continue.");
    send_page(res, ctx, kSignInPage, values, 401);
  } catch (const std::exception&) {
    res = refusal(401, kSignInMessage);
  }
  return res;
}

bool is_form(const std::string& media_type) {
  return media_type == "multipart/form-data" || media_type == "application/x-www-form-urlencoded";
}

// The request line and header block in bytes as sent, each line with its
// CRLF (the version is always "HTTP/1.x").
size_t header_block_bytes(const std::string& method, const std::string& uri,
                          const std::vector<Header>& headers) {
  size_t bytes = method.size() + 1 + uri.size() + 1 + 8 + 2;
  for (const auto& h : headers) bytes += h.name.size() + 2 + h.value.size() + 2;
  return bytes + 2;
}

// A whole small body whose fields would carry a NUL byte.
bool body_has_nul(const Request& req) {
  std::string type = req.media_type();
  if (type == "application/x-www-form-urlencoded") return url_encoded_has_nul(req.body);
  if (type == "application/json") return json_has_nul(req.body);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The access handler: called once the headers are in, then once per piece
// of body, then once more at the body's end (and again after each resume).

MHD_Result HttpServer::Impl::on_request(Exchange& ex, MHD_Connection* c, const char* method,
                                        const char* data, size_t* size) {
  if (ex.answered) {
    // Only an answer written in the middle of a body gets here: the rest of
    // the body is read and dropped for a short while, so the client is not
    // reset before it has read the answer, then the connection closes.
    ex.lingered += *size;
    if (*size == 0 || ex.lingered > kLingerBytes || Clock::now() > ex.linger_until) return MHD_NO;
    *size = 0;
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
  req.peer_address = peer_address(c);
  MHD_get_connection_values(
      c, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
        static_cast<std::vector<Header>*>(cls)->push_back({key, value ? value : ""});
        return MHD_YES;
      },
      &req.headers);
  // Counted here, not left to the library: its memory pool is larger than
  // the limit, and one long line would otherwise pass.
  if (req.headers.size() > kMaxHeaderLines ||
      header_block_bytes(req.method, ex.raw_uri, req.headers) > kMaxHeaderBytes) {
    Response res = refusal(431, "Request Header Fields Too Large");
    res.set_header("Connection", "close");
    return answer(ex, std::move(res));
  }
  size_t q = ex.raw_uri.find('?');
  if (q != std::string::npos) req.query = ex.raw_uri.substr(q + 1);
  try {
    req.path = percent_decode(ex.raw_uri.substr(0, q), false);
    // A NUL would cut the path short wherever it reaches the file system.
    if (req.path.find('\0') != std::string::npos) throw BadInput("NUL in path");
  } catch (const BadInput&) {
    req.path = ex.raw_uri.substr(0, q);
    return answer(ex, refusal(400, "Bad Request: malformed path"));
  }
  ex.has_body = req.has_header("Transfer-Encoding") || req.content_length().value_or(0) > 0;

  const bool is_static = req.path.starts_with(kStaticPrefix) || req.path == "/favicon.ico";
  ex.route = is_static ? nullptr : find_route(routes, req.path);
  Verdict verdict = front_door(options.access, options.session_check, req, ex.route, is_static);
  ex.extra = std::move(verdict.extra);
  if (verdict.sign_in_page) return answer(ex, sign_in_answer(ctx));
  if (verdict.answer) return answer(ex, std::move(*verdict.answer));
  if (is_static) {
    std::string relative = req.path == "/favicon.ico" ? "icons/favicon.svg"
                                                      : req.path.substr(std::strlen(kStaticPrefix));
    auto asset = options.static_dir.empty() ? std::nullopt
                                            : static_answer(options.static_dir, relative, req);
    return answer(ex, asset ? std::move(*asset) : not_found(req));
  }
  if (!ex.route) return answer(ex, not_found(req));
  if (url_encoded_has_nul(req.query)) return answer(ex, bad_input_answer(*ex.route, kNulMessage, ctx));

  auto declared = req.content_length();
  if (ex.route->body == BodyKind::kSmall) {
    if (declared && *declared > kMaxBodyBytes)
      return answer(ex, refusal(413, "Payload Too Large"));
    if (req.media_type() == "multipart/form-data")
      ex.post = MHD_create_post_processor(c, 16 * 1024, Exchange::collect_field, &ex);
    return MHD_YES;
  }
  // Streamed: the body must fit the upload limit. It goes on to the device
  // as it arrives, so the host's free disk space does not bound it.
  ex.body_limit = options.max_upload;
  if (declared && *declared > ex.body_limit)
    return answer(ex, refusal(413, "Payload Too Large: above the upload limit"));
  std::weak_ptr<Exchange> weak = ex.weak_from_this();
  ex.stream = std::make_unique<BodyStream>([this, weak] {
    if (auto held = weak.lock()) {
      std::lock_guard lock(held->mutex);
      resume(*held);
    }
  });
  if (is_form(req.media_type()))
    ex.post = MHD_create_post_processor(c, 64 * 1024, Exchange::stream_field, &ex);
  // Known to stop(), which breaks off bodies still arriving.
  if (!track_body(ex)) return answer(ex, busy_answer(ex.route->answers == Answers::kPage, kBusyMessage, ctx));
  // The handler starts now and reads the body as it comes.
  if (!submit(ex.shared_from_this()))
    return answer(ex, busy_answer(ex.route->answers == Answers::kPage, kBusyMessage, ctx));
  return MHD_YES;
}

MHD_Result HttpServer::Impl::receive(Exchange& ex, const char* data, size_t* size) {
  size_t n = *size;
  if (ex.route->body == BodyKind::kSmall) {
    ex.received += n;
    // Only a chunked body gets here (a declared length was checked).
    if (ex.received > kMaxBodyBytes) return refuse_mid_body(ex, size, refusal(413, "Payload Too Large"));
    ex.req.body.append(data, n);
    if (ex.post && MHD_post_process(ex.post, data, n) != MHD_YES) ex.malformed = true;
    *size = 0;
    return MHD_YES;
  }
  {
    std::unique_lock lock(ex.mutex);
    if (ex.done) {
      // The handler answered before reading everything (a refusal, or a
      // busy answer): the answer goes out now and the rest is not read.
      if (!ex.res.file && !ex.res.producer) {
        Response res = std::move(ex.res);
        lock.unlock();
        return refuse_mid_body(ex, size, std::move(res));
      }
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
  if (ex.received > ex.body_limit)
    return refuse_mid_body(ex, size, refusal(413, "Payload Too Large: above the upload limit"));
  if (ex.post) {
    // A part header too long for the parser's buffer (a file name of 70 KB)
    // ends here too.
    if (MHD_post_process(ex.post, data, n) != MHD_YES)
      return refuse_mid_body(ex, size, ex.nul_in_field ? bad_input_answer(*ex.route, kNulMessage, ctx)
                                                 : refusal(400, "Bad Request: malformed form body"));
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
      if (ex.nul_in_field) {
        ex.stream->abort(kNulMessage);
        return answer(ex, bad_input_answer(*ex.route, kNulMessage, ctx));
      }
      ex.stream->finish();
    }
    return wait_for_handler(ex);
  }
  if (!ex.submitted) {
    if (ex.post) MHD_destroy_post_processor(ex.post);
    ex.post = nullptr;
    if (ex.malformed) return answer(ex, refusal(400, "Bad Request: malformed form body"));
    if (ex.nul_in_field || body_has_nul(ex.req))
      return answer(ex, bad_input_answer(*ex.route, kNulMessage, ctx));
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
  WorkPool& on = ex->route->body == BodyKind::kStreamed ? upload_pool : pool;
  return on.submit([this, ex](bool admitted) { run(ex, admitted); });
}

bool HttpServer::Impl::track_body(Exchange& ex) {
  std::lock_guard lock(bodies_mutex);
  if (bodies_closed) return false;
  bodies.emplace(&ex, ex.weak_from_this());
  return true;
}

void HttpServer::Impl::untrack_body(Exchange& ex) {
  std::lock_guard lock(bodies_mutex);
  bodies.erase(&ex);
}

void HttpServer::Impl::abort_bodies(const std::string& why) {
  std::vector<std::shared_ptr<Exchange>> live;
  {
    std::lock_guard lock(bodies_mutex);
    bodies_closed = true;
    for (auto& [raw, weak] : bodies)
      if (auto held = weak.lock()) live.push_back(std::move(held));
  }
  // A body that has already ended is left alone: its handler is past reading.
  for (auto& ex : live) ex->stream->abort(why);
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

void HttpServer::Impl::finish_headers(const Exchange& ex, Response& res) {
  for (const auto& h : kProtectiveHeaders) {
    // A route that answers a standalone document (the printable checkup
    // report: inline styles, no script, no requests at all) brings its own
    // policy for it.
    if (std::string_view(h.name) == "Content-Security-Policy" && !res.header(h.name).empty()) continue;
    res.set_header(h.name, h.value);
  }
  for (const auto& h : ex.extra) res.set_header(h.name, h.value);
  // Device data is never kept by the browser; static assets set their own.
  if (res.header("Cache-Control").empty()) res.set_header("Cache-Control", "no-store");
}

// The library cannot queue an answer in a call that carries body bytes, and
// the rest of an oversized or malformed body must not be waited for: the
// answer is written straight to the socket, which then closes for writing.
// Nothing else is being sent on it then (a request's body is read only once
// the answer before it is out). What the client still sends is dropped
// until the linger ends (on_request), then the connection closes.
MHD_Result HttpServer::Impl::refuse_mid_body(Exchange& ex, size_t* size, Response res) {
  ex.answered = true;
  ex.linger_until = Clock::now() + kLingerTime;
  mark_lingering(ex.conn, ex.linger_until);
  if (ex.stream) ex.stream->abort(std::to_string(res.status) + " " + MHD_get_reason_phrase_for(res.status));
  finish_headers(ex, res);
  res.set_header("Connection", "close");
  std::string wire = "HTTP/1.1 " + std::to_string(res.status) + " " + MHD_get_reason_phrase_for(res.status) + "\r\n";
  for (const auto& h : res.headers) wire += h.name + ": " + h.value + "\r\n";
  wire += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n" + res.body;
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(ex.conn, MHD_CONNECTION_INFO_CONNECTION_FD)) {
    // A few hundred bytes: they fit the socket's buffer at once.
    if (::send(info->connect_fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
      ::shutdown(info->connect_fd, SHUT_WR);
  }
  ctx.log.info(ex.req.method + " " + ex.req.path + " " + std::to_string(res.status));
  *size = 0;
  return MHD_YES;
}

MHD_Result HttpServer::Impl::answer(Exchange& ex, Response res) {
  ex.answered = true;
  finish_headers(ex, res);
  // A body left unread would otherwise be taken for the next request.
  bool unread_body = ex.has_body && !ex.body_ended && !ex.submitted;
  if (unread_body || (ex.route && ex.route->body == BodyKind::kStreamed && !ex.body_ended))
    res.set_header("Connection", "close");

  MHD_Response* r;
  if (res.file) {
    r = MHD_create_response_from_fd64(res.file->size, res.file->fd);
    if (r) res.file->fd = -1;  // now the library's to close
  } else if (res.producer) {
    // A fed producer that has nothing yet pauses its connection (from the
    // content reader, as the library allows) and is resumed by its feed.
    struct Source {
      Response::Producer producer;
      Response::WakeHook wake_hook;
      std::weak_ptr<Exchange> exchange;
      Impl* server;
    };
    auto* source = new Source{std::move(res.producer), std::move(res.wake_hook), ex.weak_from_this(), this};
    r = MHD_create_response_from_callback(
        res.producer_size.value_or(MHD_SIZE_UNKNOWN), 256 * 1024,
        [](void* cls, uint64_t pos, char* buf, size_t max) -> ssize_t {
          auto* s = static_cast<Source*>(cls);
          long n = s->producer(pos, buf, max);
          if (n == Response::kNotYet && s->wake_hook) {
            auto held = s->exchange.lock();
            if (!held) return MHD_CONTENT_READER_END_WITH_ERROR;
            {
              std::lock_guard lock(held->mutex);
              held->suspended = true;
              ++s->server->suspended;
              MHD_suspend_connection(held->conn);
            }
            s->wake_hook([weak = s->exchange, server = s->server] {
              if (auto ex = weak.lock()) {
                std::lock_guard lock(ex->mutex);
                server->resume(*ex);
              }
            });
            return 0;
          }
          if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
          if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
          return n;
        },
        source, [](void* cls) { delete static_cast<Source*>(cls); });
    if (!r) delete source;
  } else {
    // The library takes the body over instead of copying it: a big listing
    // is then held once, not twice, while it is sent.
    auto* body = new std::string(std::move(res.body));
    r = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
    if (!r) delete body;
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


}  // namespace adbdeck
