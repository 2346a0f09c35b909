// One request on its way through the server: what the connection loop has
// read, the handler's answer, and the hand-over between the two threads.
// Internal to the server.
#pragma once

#include <sys/socket.h>

#include <microhttpd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "service/body_stream.h"
#include "service/http.h"
#include "service/route.h"

namespace adbdeck {

struct Exchange : std::enable_shared_from_this<Exchange> {
  explicit Exchange(std::string uri) : raw_uri(std::move(uri)) {}
  ~Exchange() {
    if (post) MHD_destroy_post_processor(post);
  }

  // Connection loop only.
  std::string raw_uri;
  MHD_Connection* conn = nullptr;
  Request req;
  const Route* route = nullptr;
  std::vector<Header> extra;  // headers for the answer, from the front door
  bool started = false, submitted = false, answered = false;
  bool has_body = false, body_ended = false, malformed = false;
  // A form field (not a file's content) with a NUL byte: refused, never cut.
  bool nul_in_field = false;
  uint64_t received = 0;
  // Answered in the middle of the body: the rest is dropped until then.
  std::chrono::steady_clock::time_point linger_until{};
  uint64_t lingered = 0;
  uint64_t body_limit = 0;
  MHD_PostProcessor* post = nullptr;
  std::unique_ptr<BodyStream> stream;

  // Shared with the handler's thread, under `mutex`.
  std::mutex mutex;
  Response res;
  bool done = false;       // the handler has answered
  bool suspended = false;  // the connection waits for the handler
  bool gone = false;       // the library has finished with the connection

  // Whether the client has closed its side (checked before a queued request
  // starts work, while the connection is paused).
  bool client_gone() const {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return false;
    char c;
    return ::recv(info->connect_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  // Post-processor callbacks: multipart fields of a small body are
  // collected; those of a streamed body go on to the handler as pieces.
  static bool holds_nul(const char* filename, const char* data, size_t size) {
    return filename == nullptr && data != nullptr && std::memchr(data, '\0', size) != nullptr;
  }
  static MHD_Result collect_field(void* cls, MHD_ValueKind, const char* key, const char* filename,
                                  const char*, const char*, const char* data, uint64_t off,
                                  size_t size) {
    auto* ex = static_cast<Exchange*>(cls);
    if (holds_nul(filename, data, size)) ex->nul_in_field = true;
    auto& fields = ex->req.multipart_fields;
    std::string name = key ? key : "";
    if (off == 0 || fields.empty() || fields.back().name != name) fields.push_back({name, ""});
    fields.back().value.append(data ? data : "", data ? size : 0);
    return MHD_YES;
  }
  static MHD_Result stream_field(void* cls, MHD_ValueKind, const char* key, const char* filename,
                                 const char* content_type, const char*, const char* data,
                                 uint64_t, size_t size) {
    auto* ex = static_cast<Exchange*>(cls);
    if (holds_nul(filename, data, size)) {
      ex->nul_in_field = true;
      return MHD_NO;  // the form is refused; nothing more goes to the handler
    }
    ex->stream->push({key ? key : "", filename ? filename : "", content_type ? content_type : "",
                      std::string(data ? data : "", data ? size : 0)});
    return MHD_YES;
  }
};

}  // namespace adbdeck
