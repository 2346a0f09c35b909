#include "base/single_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace adbdeck {
namespace {

// Work whose runs count up (the first run gives 1), and which can be held
// open so that callers arrive while a run is in progress.
class CountingWork : public testing::RunGate {
 public:
  int operator()() {
    int run = enter();
    if (run == fail_run_) throw std::runtime_error("run " + std::to_string(run) + " failed");
    return run;
  }
  // Set before any run starts.
  void fail_run(int run) { fail_run_ = run; }

 private:
  int fail_run_ = -1;
};

// Waits (boundedly) until `count` callers wait for the next run of `key`.
template <typename Flight, typename Key>
bool wait_for_waiting(const Flight& flight, const Key& key, size_t count) {
  for (int i = 0; i < 2000 && flight.waiting(key) < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flight.waiting(key) == count;
}

TEST(SingleFlight, CallersDuringARunShareOneNextRunNeverTheRunInProgress) {
  SingleFlight<std::string, int> flight;
  CountingWork work;
  auto call = [&] { return flight.run("phone", [&] { return work(); }); };

  auto first = std::async(std::launch::async, call);
  ASSERT_TRUE(work.wait_started(1));
  // Five callers arrive while run 1 is in progress: it may have read the
  // device before they asked, so none of them may get its value.
  std::vector<std::future<int>> during;
  for (int i = 0; i < 5; ++i) during.push_back(std::async(std::launch::async, call));
  ASSERT_TRUE(wait_for_waiting(flight, std::string("phone"), 5));
  EXPECT_EQ(work.runs(), 1);  // the next run waits for the current one

  work.open_until(1);
  EXPECT_EQ(first.get(), 1);
  ASSERT_TRUE(work.wait_started(2));
  // A caller arriving while run 2 is in progress waits for run 3.
  auto late = std::async(std::launch::async, call);
  ASSERT_TRUE(wait_for_waiting(flight, std::string("phone"), 1));
  work.open_until(3);
  for (auto& f : during) EXPECT_EQ(f.get(), 2);
  EXPECT_EQ(late.get(), 3);
  EXPECT_EQ(work.runs(), 3);

  // Nothing is kept once the runs are over: the next caller runs anew.
  work.open_until(4);
  EXPECT_EQ(call(), 4);
  EXPECT_EQ(flight.waiting("phone"), 0u);
}

TEST(SingleFlight, ARunsExceptionReachesEveryCallerOfThatRunOnly) {
  SingleFlight<int, int> flight;
  CountingWork work;
  work.fail_run(2);
  auto call = [&] { return flight.run(7, [&] { return work(); }); };

  auto first = std::async(std::launch::async, call);
  ASSERT_TRUE(work.wait_started(1));
  std::vector<std::future<int>> during;
  for (int i = 0; i < 3; ++i) during.push_back(std::async(std::launch::async, call));
  ASSERT_TRUE(wait_for_waiting(flight, 7, 3));
  work.open_until(3);
  EXPECT_EQ(first.get(), 1);
  for (auto& f : during) {
    try {
      f.get();
      ADD_FAILURE() << "a caller of the failed run got a value";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "run 2 failed");
    }
  }
  EXPECT_EQ(call(), 3);  // the failure is not kept either
}

TEST(SingleFlight, KeysRunIndependently) {
  SingleFlight<int, std::string> flight;
  CountingWork held;
  auto blocked = std::async(std::launch::async, [&] {
    return flight.run(1, [&] { return std::to_string(held()); });
  });
  ASSERT_TRUE(held.wait_started(1));
  // Another key neither waits for key 1's run nor joins it.
  EXPECT_EQ(flight.run(2, [] { return std::string("other"); }), "other");
  EXPECT_EQ(flight.waiting(1), 0u);
  held.open_until(1);
  EXPECT_EQ(blocked.get(), "1");
}

}  // namespace
}  // namespace adbdeck
