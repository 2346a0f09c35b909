// A bounded number of slots, each held while one adb process runs. Waiting
// for a slot is short and bounded; a closed admission lets every waiter go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace adbdeck {

class Admission {
 public:
  explicit Admission(size_t slots) : free_(slots) {}

  enum class Outcome { kAdmitted, kBusy, kClosed };

  // Takes a slot, waiting at most `wait` for one to free up.
  Outcome enter(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return closed_ || free_ > 0; })) {
      return Outcome::kBusy;
    }
    if (closed_) return Outcome::kClosed;
    --free_;
    return Outcome::kAdmitted;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    changed_.notify_one();
  }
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
  size_t free_;
  bool closed_ = false;
};

}  // namespace adbdeck
