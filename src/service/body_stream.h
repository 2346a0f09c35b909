// The body of a streamed route, handed from the connection loop to the
// handler's thread piece by piece. At most about kStreamBuffer bytes wait in
// between: when the handler falls behind, the connection is paused (the
// client is not read) until it catches up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

namespace adbdeck {

inline constexpr size_t kStreamBuffer = 1024 * 1024;

struct BodyPiece {
  std::string field;         // form bodies: the field's name; empty for a plain body
  std::string filename;      // multipart file parts: the file name sent
  std::string content_type;  // multipart parts: the part's media type
  std::string data;          // the next bytes; consecutive pieces of a field continue it
};

// The client went away or broke off its body before the end.
class BodyAborted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BodyStream {
 public:
  // Handler side. The next piece, waiting for it; false once the body ended.
  // Throws BodyAborted when the body broke off.
  bool next(BodyPiece& piece);
  uint64_t bytes_read() const;

  // Connection side.
  explicit BodyStream(std::function<void()> on_room = {}) : on_room_(std::move(on_room)) {}
  // Whether another piece may be pushed now; when not, `on_room` is called
  // once the handler has made room.
  bool has_room();
  void push(BodyPiece piece);
  void finish();                      // the body ended
  void abort(const std::string& why); // the body broke off
  // The handler is done: later pieces are dropped, not kept.
  void close_reader();

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<BodyPiece> pieces_;
  size_t buffered_ = 0;
  uint64_t read_ = 0;
  bool finished_ = false;
  bool closed_ = false;
  bool waiting_for_room_ = false;
  std::string aborted_;
  std::function<void()> on_room_;
};

}  // namespace adbdeck
