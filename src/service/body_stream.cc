/*
 * Passes body pieces from a pushing thread to a pulling one through a queue under one mutex. The
 * count of queued bytes drives back-pressure: a refused has_room() leaves a flag, which next() or
 * close_reader() clears before calling on_room_ once. The pushing side asks has_room() first,
 * since push() itself enforces no limit.
 */
#include "service/body_stream.h"

namespace adbdeck {

bool BodyStream::next(BodyPiece& piece) {
  bool wake_sender = false;
  {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !pieces_.empty() || finished_ || !aborted_.empty(); });
    // Pieces already queued are delivered before a break-off or the end is reported.
    if (pieces_.empty()) {
      if (!aborted_.empty()) throw BodyAborted(aborted_);
      return false;
    }
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    buffered_ -= piece.data.size();
    read_ += piece.data.size();
    if (waiting_for_room_ && buffered_ < kStreamBuffer) {
      waiting_for_room_ = false;
      wake_sender = true;
    }
  }
  // Outside the lock: the sender takes its own lock to resume the connection.
  if (wake_sender && on_room_) on_room_();
  return true;
}

uint64_t BodyStream::bytes_read() const {
  std::lock_guard lock(mutex_);
  return read_;
}

bool BodyStream::has_room() {
  std::lock_guard lock(mutex_);
  if (closed_ || buffered_ < kStreamBuffer) return true;
  // Set under the same lock as the test, so a reader draining the queue in between cannot be
  // missed.
  waiting_for_room_ = true;
  return false;
}

void BodyStream::push(BodyPiece piece) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    buffered_ += piece.data.size();
    pieces_.push_back(std::move(piece));
  }
  ready_.notify_all();
}

void BodyStream::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  ready_.notify_all();
}

void BodyStream::abort(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    // An empty aborted_ means no abort to next(), so an empty reason is replaced.
    aborted_ = why.empty() ? "the body broke off" : why;
  }
  ready_.notify_all();
}

void BodyStream::close_reader() {
  bool wake_sender;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pieces_.clear();
    buffered_ = 0;
    wake_sender = waiting_for_room_;
    waiting_for_room_ = false;
  }
  if (wake_sender && on_room_) on_room_();
}

}  // namespace adbdeck
