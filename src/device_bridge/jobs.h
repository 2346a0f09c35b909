// Long device work (a digest scan runs for many minutes) on threads of its
// own, so that a request can start it, later requests can follow its
// progress and fetch its result, and a cancel ends the adb processes it is
// running. Every thread is joined: by the registry once its job is done, and
// all of them by close() (and the destructor), so no thread outlives the
// registry or the objects its owner handed to the work.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace adbdeck {

struct JobProgress {
  uint64_t done = 0;
  uint64_t total = 0;  // 0 while unknown
  std::string text;
  // For work that moves data (a scan reading files): bytes so far and in
  // all, 0 while unknown.
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
};

enum class JobState { kRunning, kSucceeded, kFailed, kCancelled };

// "running", "succeeded", "failed", "cancelled".
const char* job_state_name(JobState state);

struct JobStatus {
  std::string id;
  std::string kind;  // what the starter called it, e.g. "scan"
  JobState state = JobState::kRunning;
  JobProgress progress;
  nlohmann::json result;  // what the work returned (kept also if cancelled late)
  std::string error;      // why it failed
  double elapsed_seconds = 0;  // since it started; until it ended, once finished
  // {"id", "kind", "state", "progress": {"done", "total", "text",
  //  "bytes_done", "bytes_total"},
  //  "result", "error", "elapsed_seconds"}
  nlohmann::json to_json() const;
};

class JobRegistry;
struct Job;

// The work's handle on its own job.
class JobControl {
 public:
  // Hand it to RunOptions::stop: a cancel then ends the running command.
  std::stop_token stop_token() const { return stop_; }
  bool cancelled() const { return stop_.stop_requested(); }
  void progress(uint64_t done, uint64_t total, std::string text);
  void progress(JobProgress progress);
  // The job's own id (fixed before the work starts), for what it records.
  const std::string& id() const;

 private:
  friend class JobRegistry;
  JobControl(Job& job, std::stop_token stop) : job_(job), stop_(std::move(stop)) {}
  Job& job_;
  std::stop_token stop_;
};

// The work: returns its result; a thrown exception makes the job failed
// with the exception's text.
using JobWork = std::function<nlohmann::json(JobControl&)>;

inline constexpr size_t kMaxRunningJobs = 4;
inline constexpr size_t kFinishedJobsKept = 32;

struct JobLimits {
  size_t running = kMaxRunningJobs;
  size_t finished_kept = kFinishedJobsKept;  // the oldest finished ones go first
};

class JobRegistry {
 public:
  explicit JobRegistry(JobLimits limits = {});
  ~JobRegistry();  // close()
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // Starts `work` on a thread of its own and returns the new job's id.
  // Throws DeviceBusy when `running` jobs are running already or the
  // registry is closed.
  std::string start(std::string kind, JobWork work);
  std::optional<JobStatus> status(const std::string& id);
  // Every job kept, oldest first.
  std::vector<JobStatus> list();
  // Asks a running job to stop; its commands end at once. False when there
  // is no such running job.
  bool cancel(const std::string& id);
  // Cancels every job, waits for all their threads and refuses new ones.
  void close();

 private:
  void tidy_locked();  // joins finished threads, drops the oldest finished jobs

  JobLimits limits_;
  std::mutex mutex_;
  bool closed_ = false;
  uint64_t next_order_ = 0;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
};

}  // namespace adbdeck
