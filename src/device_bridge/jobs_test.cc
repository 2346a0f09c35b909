/*
 * Drives the registry with real threads, and in one test a real child process, to check progress,
 * results, failure, cancelling, the limits and closing. Atomic flags hold work in the running
 * state until a test lets it go, and waiting is done by polling with a bounded number of tries, so
 * a stuck job shows up as a failed test.
 */
#include "device_bridge/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device_bridge/bridge.h"
#include "device_bridge/command_line.h"
#include "device_bridge/process.h"

namespace adbdeck {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the job has left the running state.
JobStatus finished(JobRegistry& jobs, const std::string& id) {
  // Up to 1000 looks 10 ms apart, about ten seconds. On a timeout or a missing job the caller gets
  // a default status, whose state is still running.
  for (int i = 0; i < 1000; ++i) {
    auto s = jobs.status(id);
    if (!s) ADD_FAILURE() << "job " << id << " is gone";
    if (!s || s->state != JobState::kRunning) return s.value_or(JobStatus{});
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "job " << id << " never finished";
  return {};
}

TEST(Jobs, ProgressWhileRunningThenResult) {
  JobRegistry jobs;
  std::atomic<bool> go{false};
  std::string id = jobs.start("scan", [&](JobControl& control) {
    control.progress(3, 10, "hashing /sdcard/DCIM");
    while (!go) std::this_thread::sleep_for(1ms);
    return nlohmann::json{{"hashes", {"ab"}}};
  });
  // start() can return before the work has reported anything, so poll until its progress shows.
  // The job cannot be dropped meanwhile, because go keeps it running.
  for (int i = 0; i < 500 && jobs.status(id)->progress.done != 3; ++i)
    std::this_thread::sleep_for(1ms);
  JobStatus running = *jobs.status(id);
  EXPECT_EQ(running.state, JobState::kRunning);
  EXPECT_EQ(running.kind, "scan");
  EXPECT_EQ(running.progress.total, 10u);
  EXPECT_EQ(running.progress.text, "hashing /sdcard/DCIM");
  go = true;
  JobStatus done = finished(jobs, id);
  EXPECT_EQ(done.state, JobState::kSucceeded);
  EXPECT_EQ(done.to_json()["result"]["hashes"][0], "ab");
  EXPECT_EQ(done.to_json()["state"], "succeeded");
  EXPECT_FALSE(jobs.status("no-such-job"));
}

TEST(Jobs, FailureKeepsItsText) {
  JobRegistry jobs;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit JobWork.
  std::string id =
      jobs.start("scan", [](JobControl&) -> nlohmann::json { throw BridgeError("device offline"); });
  JobStatus s = finished(jobs, id);
  EXPECT_EQ(s.state, JobState::kFailed);
  EXPECT_EQ(s.error, "device offline");
}

TEST(Jobs, CancelEndsTheRunningCommand) {
  JobRegistry jobs;
  std::string id = jobs.start("scan", [](JobControl& control) {
    ProcessRequest r;
    r.argv = {"sleep", "30"};
    // Longer than the sleep itself, so the time limit cannot be what ends the command; only the
    // cancel can do so within the 2 seconds checked below.
    r.time_limit = 60s;
    r.stop = control.stop_token();
    ProcessOutcome o = run_process(r);
    return nlohmann::json(o.kind == ProcessOutcome::Kind::kStopped ? "stopped" : "ran out");
  });
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(jobs.cancel(id));
  JobStatus s = finished(jobs, id);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(s.state, JobState::kCancelled);
  // The work returned normally after its command was stopped, so its result is kept although the
  // job counts as cancelled.
  EXPECT_EQ(s.result, "stopped");
  EXPECT_FALSE(jobs.cancel(id)) << "no longer running";
}

TEST(Jobs, RunningJobsAreBoundedAndOnlyTheNewestFinishedAreKept) {
  JobRegistry jobs(JobLimits{2, 3});
  std::atomic<bool> go{false};
  auto wait_for_go = [&](JobControl&) {
    while (!go) std::this_thread::sleep_for(1ms);
    return nlohmann::json();
  };
  jobs.start("a", wait_for_go);
  jobs.start("b", wait_for_go);
  // Certain to throw, whether or not the two threads have begun: a job counts as running from its
  // creation.
  EXPECT_THROW(jobs.start("c", wait_for_go), DeviceBusy);
  go = true;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    // The first two jobs may need a moment to notice go, so a refused start is tried again until a
    // slot is free.
    for (int tries = 0; tries < 500; ++tries) {
      try {
        ids.push_back(jobs.start("quick" + std::to_string(i), [](JobControl&) { return 1; }));
        break;
      } catch (const DeviceBusy&) {
        std::this_thread::sleep_for(2ms);
      }
    }
    finished(jobs, ids.back());
  }
  std::vector<JobStatus> kept = jobs.list();
  // Seven jobs were accepted in all, numbered 0 to 6, as the refused one took no number. With 3
  // kept, numbers 0 to 3 are dropped and quick2 to quick4 remain.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].kind, "quick2");
  EXPECT_EQ(kept[2].kind, "quick4");
}

TEST(Jobs, CloseCancelsAndJoinsEveryThread) {
  std::atomic<int> ended{0};
  {
    JobRegistry jobs;
    for (int i = 0; i < 3; ++i) {
      jobs.start("long", [&ended](JobControl& control) {
        while (!control.cancelled()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);  // still working after the cancel
        ++ended;
        return nlohmann::json();
      });
    }
    auto start = std::chrono::steady_clock::now();
    jobs.close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Each job counts itself only 20 ms after seeing the cancel, so a close() that merely asked
    // them to stop would find fewer than 3 here.
    EXPECT_EQ(ended, 3) << "close() returned before the work did";
    EXPECT_THROW(jobs.start("late", [](JobControl&) { return 0; }), DeviceBusy);
    for (const auto& s : jobs.list()) EXPECT_EQ(s.state, JobState::kCancelled);
  }
}

}  // namespace
}  // namespace adbdeck
