// A bounded number of slots, each held while one adb process runs. Waiting
// for a slot is short and bounded; a closed admission lets every waiter go.
// A caller that needs several slots at once (a page that runs its commands
// side by side) takes them as one, so it never starts half its work and
// then finds no room for the rest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace adbdeck {

class Admission {
 public:
  explicit Admission(size_t slots) : slots_(slots), free_(slots) {}

  enum class Outcome { kAdmitted, kBusy, kClosed };

  // Takes a slot, waiting at most `wait` for one to free up.
  Outcome enter(std::chrono::milliseconds wait) { return enter(1, wait); }
  // Takes `count` slots together, waiting at most `wait` until that many are
  // free at once; none are taken unless all are. More than there are slots
  // is never admitted.
  Outcome enter(size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (count > slots_) return closed_ ? Outcome::kClosed : Outcome::kBusy;
    if (!changed_.wait_for(lock, wait, [&] { return closed_ || free_ >= count; })) {
      return Outcome::kBusy;
    }
    if (closed_) return Outcome::kClosed;
    free_ -= count;
    return Outcome::kAdmitted;
  }
  void leave(size_t count = 1) {
    {
      std::lock_guard lock(mutex_);
      free_ += count;
    }
    // Waiters want different counts: the one woken alone might need more
    // than is free while another could go.
    changed_.notify_all();
  }
  size_t slots() const { return slots_; }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Holds one slot for as long as it lives.
  class Slot {
   public:
    explicit Slot(Admission& admission) : admission_(admission) {}
    ~Slot() { admission_.leave(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    Admission& admission_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const size_t slots_;
  size_t free_;
  bool closed_ = false;
};

}  // namespace adbdeck
