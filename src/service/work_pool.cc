/*
 * Queues jobs and calls each accepted one once, with true from a worker or false from
 * `expire_waiting` or `stop`. Jobs are moved out under the mutex but called after it is released,
 * so a job may itself submit work.
 */
#include "service/work_pool.h"

namespace adbdeck {

WorkPool::WorkPool(size_t threads, std::chrono::milliseconds admission_wait, size_t max_waiting)
    : wait_(admission_wait), max_waiting_(max_waiting) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() { stop(); }

bool WorkPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || waiting_.size() >= max_waiting_) return false;
    waiting_.push_back({std::move(job), Clock::now()});
  }
  wake_.notify_one();
  return true;
}

void WorkPool::expire_waiting() {
  std::vector<Job> expired;
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    // Times are taken under the lock, so the front is the oldest and the loop can stop at the
    // first job still in time. With a 100 ms wait, ages 150, 120 and 40 lose two.
    while (!waiting_.empty() && now - waiting_.front().since > wait_) {
      expired.push_back(std::move(waiting_.front().job));
      waiting_.pop_front();
    }
  }
  for (auto& job : expired) job(false);
}

void WorkPool::stop() {
  std::deque<Waiting> turned_away;
  std::vector<std::thread> joining;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      // Another caller is joining the threads: return once it has.
      joined_.wait(lock, [&] { return threads_joined_; });
      return;
    }
    stopping_ = true;
    turned_away.swap(waiting_);
    joining.swap(threads_);  // taken under the lock: one caller joins them
  }
  wake_.notify_all();
  // Refusals go out before the joins, so they need not wait for running jobs.
  for (auto& w : turned_away) w.job(false);
  for (auto& t : joining) t.join();
  {
    std::lock_guard lock(mutex_);
    threads_joined_ = true;
  }
  joined_.notify_all();
}

void WorkPool::work() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping
      job = std::move(waiting_.front().job);
      waiting_.pop_front();
    }
    job(true);
  }
}

}  // namespace adbdeck
