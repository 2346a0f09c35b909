#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/statvfs.h>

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


uint64_t free_space(const std::filesystem::path& dir) {
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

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

}  // namespace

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
  req.peer_address = peer_address(c);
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


}  // namespace adbdeck
