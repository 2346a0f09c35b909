// Shares one run of the same work among callers that ask for it at the same
// time, without ever handing a caller a result older than its call.
//
// A caller that finds no run of its key in progress starts one on its own
// thread. A caller that arrives while a run is in progress does not join it
// (that run may have read the device before the caller asked); it waits for
// the next run, which starts as soon as the current one ends and serves
// every caller that arrived in the meantime. So there is at most one run of
// a key at a time, at most one more waiting, and every caller gets the value
// of a run that started after it called. An exception of a run reaches every
// caller of that run.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

namespace adbdeck {

template <typename Key, typename Value>
class SingleFlight {
 public:
  // Runs `work` or joins the run that will serve this call; returns its
  // value or throws its exception. `work` of a joined run is not called.
  Value run(const Key& key, const std::function<Value()>& work) {
    std::unique_lock lock(mutex_);
    Flights& flights = flights_[key];
    if (flights.next) {
      // Not started yet, so it starts after this call: join it.
      ++flights.waiting;
      std::shared_future<Value> result = flights.next->result;
      lock.unlock();
      return result.get();
    }
    if (flights.running) {
      // Lead the next run once the current one has ended.
      auto next = std::make_shared<Run>();
      flights.next = next;
      flights.waiting = 1;
      std::shared_future<Value> current = flights.running->result;
      lock.unlock();
      current.wait();
      lock.lock();
      Flights& now = flights_[key];
      now.running = next;
      now.next.reset();
      now.waiting = 0;
      lock.unlock();
      return lead(key, *next, work);
    }
    auto first = std::make_shared<Run>();
    flights.running = first;
    lock.unlock();
    return lead(key, *first, work);
  }

  // How many callers wait for the next run of `key` (for tests and
  // diagnostics: a run in progress serves none of them).
  size_t waiting(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = flights_.find(key);
    return it == flights_.end() ? 0 : it->second.waiting;
  }

 private:
  struct Run {
    std::promise<Value> promise;
    std::shared_future<Value> result = promise.get_future().share();
  };
  struct Flights {
    std::shared_ptr<Run> running;  // started, not yet ended
    std::shared_ptr<Run> next;     // waiting for `running` to end
    size_t waiting = 0;            // callers of `next`
  };

  Value lead(const Key& key, Run& run, const std::function<Value()>& work) {
    try {
      run.promise.set_value(work());
    } catch (...) {
      run.promise.set_exception(std::current_exception());
    }
    {
      std::lock_guard lock(mutex_);
      auto it = flights_.find(key);
      if (it != flights_.end() && it->second.running.get() == &run) {
        it->second.running.reset();
        // The leader of a waiting run takes over the entry; without one
        // the key is done with.
        if (!it->second.next) flights_.erase(it);
      }
    }
    return run.result.get();
  }

  mutable std::mutex mutex_;
  std::map<Key, Flights> flights_;
};

}  // namespace adbdeck
