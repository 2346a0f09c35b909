// The service's own request and answer. Handlers see only these, never the
// HTTP library underneath.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/body_stream.h"

namespace adbdeck {

struct Header {
  std::string name;
  std::string value;
};

class Request {
 public:
  std::string method;
  std::string path;    // percent-decoded, without the query
  std::string query;   // raw text after '?', still encoded
  std::vector<Header> headers;  // in the order sent
  // The connection's client address ("127.0.0.1", "::1"), never a header's
  // claim.
  std::string peer_address;
  // Ordinary routes: the whole body (at most kMaxBodyBytes).
  std::string body;
  // Ordinary routes with a multipart body: its fields by name, file parts
  // included (their content as the value).
  std::vector<Header> multipart_fields;
  // Streamed routes: the body, read piece by piece; null elsewhere.
  BodyStream* stream = nullptr;

  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The declared body length, when the client declared one.
  std::optional<uint64_t> content_length() const;
  // The media type without parameters, lower case ("application/json").
  std::string media_type() const;
  bool accepts_html() const;  // a browser asking for a page
};

class Response {
 public:
  // Yields the next bytes of a streamed answer into `buf` (at most `max`)
  // and returns how many; 0 ends the answer, a negative value aborts it.
  // Runs on the connection loop: it must not wait on anything slow.
  using Producer = std::function<long(uint64_t offset, char* buf, size_t max)>;
  // What a producer fed from another thread returns when it has nothing
  // yet: the layer then pauses the connection and hands `wake_hook` the
  // function that resumes it, to be called once (from any thread) when
  // bytes or the end are there.
  static constexpr long kNotYet = LONG_MIN;
  using WakeHook = std::function<void(std::function<void()> wake)>;

  int status = 200;
  std::vector<Header> headers;
  std::string body;

  // Replaces any header of that name.
  void set_header(std::string_view name, std::string value);
  void add_header(std::string_view name, std::string value);
  std::string header(std::string_view name) const;
  void set_content(std::string content, std::string content_type);

  // The answer streams the open file `fd` (taken over and closed by the
  // layer) from its start, `size` bytes. Never read into memory.
  void stream_file(int fd, uint64_t size, std::string content_type);
  // The answer streams what `producer` yields; `size` when known up front.
  void stream(Producer producer, std::string content_type,
              std::optional<uint64_t> size = std::nullopt);
  // As stream(), for a producer that may answer kNotYet.
  void stream_fed(Producer producer, WakeHook wake_hook, std::string content_type,
                  std::optional<uint64_t> size = std::nullopt);

  // For the layer.
  struct FileSource {
    int fd = -1;  // closed on destruction unless the layer took it
    uint64_t size = 0;
    FileSource(int f, uint64_t s) : fd(f), size(s) {}
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource();
  };
  std::shared_ptr<FileSource> file;  // shared so a copied answer closes once
  Producer producer;
  std::optional<uint64_t> producer_size;
  WakeHook wake_hook;
};

}  // namespace adbdeck
