// The bytes of a streamed answer made on another thread (a download read
// from the device while the browser receives it). At most `capacity` bytes
// wait in between: a slow browser slows the device read instead of filling
// memory. The writer side may wait; the reader side (the connection loop's
// producer) never does: with nothing there it says kNotYet and asks to be
// woken.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "service/http.h"

namespace adbdeck {

class AnswerFeed {
 public:
  // A paused reader is woken once `wake_at` bytes wait (or at the end), so
  // the connection is resumed for a good run of bytes, not for every piece.
  explicit AnswerFeed(size_t capacity, size_t wake_at = 256 * 1024)
      : capacity_(capacity), wake_at_(std::min(wake_at, capacity)) {}

  // ---- writer side ----
  // Queues `bytes`, waiting while the buffer is full. False once the reader
  // is gone: the writer should stop.
  bool write(std::string_view bytes) {
    std::function<void()> wake;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return reader_gone_ || buffered_ < capacity_; });
      if (reader_gone_) return false;
      if (!bytes.empty()) {
        pieces_.emplace_back(bytes);
        buffered_ += bytes.size();
        written_ += bytes.size();
      }
      if (buffered_ >= wake_at_) wake = take_wake();
    }
    changed_.notify_all();
    if (wake) wake();
    return true;
  }
  // Every byte is written (`ok`), or the answer breaks off here.
  void end(bool ok) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      failed_ = !ok;
      wake = take_wake();
    }
    changed_.notify_all();
    if (wake) wake();
  }

  // Waits until the first bytes or the end are there; the bytes written so
  // far, and whether it ended and failed.
  struct Start {
    uint64_t written = 0;
    bool ended = false;
    bool failed = false;
  };
  Start wait_for_start() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || written_ > 0; });
    return {written_, ended_, failed_};
  }

  // ---- reader side (never waits) ----
  // Bytes into `buf`: their number, 0 at a clean end, -1 once broken off,
  // Response::kNotYet when nothing is there yet.
  long read(char* buf, size_t max) {
    size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      while (n < max && !pieces_.empty()) {
        std::string& front = pieces_.front();
        size_t take = std::min(max - n, front.size() - front_used_);
        std::memcpy(buf + n, front.data() + front_used_, take);
        n += take;
        front_used_ += take;
        if (front_used_ == front.size()) {
          pieces_.pop_front();
          front_used_ = 0;
        }
      }
      buffered_ -= n;
      if (n == 0) {
        if (failed_) return -1;
        if (ended_) return 0;
        return Response::kNotYet;
      }
    }
    room_.notify_all();
    return static_cast<long>(n);
  }
  // Calls `wake` once, now if enough bytes or the end are already there,
  // else when they come (on the writer's thread).
  void when_ready(std::function<void()> wake) {
    {
      std::lock_guard lock(mutex_);
      if (buffered_ < wake_at_ && !ended_) {
        wake_ = std::move(wake);
        return;
      }
    }
    wake();
  }
  // The answer is gone (sent, or its client left): the writer stops.
  void close_reader() {
    {
      std::lock_guard lock(mutex_);
      reader_gone_ = true;
      wake_ = nullptr;
      pieces_.clear();
      buffered_ = 0;
    }
    room_.notify_all();
  }

 private:
  std::function<void()> take_wake() {
    std::function<void()> wake = std::move(wake_);
    wake_ = nullptr;
    return wake;
  }

  const size_t capacity_, wake_at_;
  std::mutex mutex_;
  std::condition_variable room_, changed_;
  std::deque<std::string> pieces_;
  size_t front_used_ = 0;
  size_t buffered_ = 0;
  uint64_t written_ = 0;
  bool ended_ = false, failed_ = false, reader_gone_ = false;
  std::function<void()> wake_;
};

}  // namespace adbdeck
