// A fixed set of threads for handler work, with admission control: a job
// that finds no thread free within the admission wait is not run but told
// so, and a full waiting line refuses new jobs at once. Slow device commands
// then turn extra load into quick "busy" answers instead of an ever longer
// queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace adbdeck {

class WorkPool {
 public:
  // Called with true on a pool thread when admitted, or with false (on the
  // housekeeping thread, or at shutdown) when its wait ran out.
  using Job = std::function<void(bool admitted)>;

  WorkPool(size_t threads, std::chrono::milliseconds admission_wait, size_t max_waiting);
  ~WorkPool();

  // False when the waiting line is full or the pool is stopping; the job is
  // then dropped and the caller answers for it.
  bool submit(Job job);
  // Turns away the jobs that have waited longer than the admission wait.
  void expire_waiting();
  // Turns away every waiting job, lets running ones finish and joins.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    Job job;
    Clock::time_point since;
  };
  void work();

  const std::chrono::milliseconds wait_;
  const size_t max_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable joined_;
  std::deque<Waiting> waiting_;
  bool stopping_ = false;
  bool threads_joined_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace adbdeck
