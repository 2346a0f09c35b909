/*
 * Runs each piece of work on its own thread and lets other threads follow or stop it by id. The
 * work reports through JobControl into its Job, where the outcome is stored once it returns or
 * throws; status() and list() hand out copies taken under the job's mutex. Where both locks are
 * held, the registry's is taken first. Finished threads are joined lazily, by the next start(),
 * status() or list(), or by close().
 */
#include "device_bridge/jobs.h"

#include <algorithm>
#include <thread>

#include "base/random_token.h"
#include "device_bridge/bridge.h"

namespace adbdeck {

struct Job {
  std::string id;
  std::string kind;
  uint64_t order = 0;
  std::mutex mutex;  // guards the members below
  JobState state = JobState::kRunning;
  JobProgress progress;
  nlohmann::json result;
  std::string error;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> ended;

  std::mutex join_mutex;  // one joiner at a time
  std::jthread thread;

  // A running job is measured up to now and an ended one up to its end, so a job that ran 3
  // seconds reports 3 on every later call.
  JobStatus snapshot() {
    std::lock_guard lock(mutex);
    auto until = ended.value_or(std::chrono::steady_clock::now());
    return {id, kind, state, progress, result, error,
            std::chrono::duration<double>(until - started).count()};
  }
  bool running() {
    std::lock_guard lock(mutex);
    return state == JobState::kRunning;
  }
  void join() {
    // close() joins outside the registry's lock while tidy_locked() may join the same job under
    // it; whichever comes second finds the thread no longer joinable and returns.
    std::lock_guard lock(join_mutex);
    if (thread.joinable()) thread.join();
  }
};

namespace {

// Sixteen hex digits: an id that one client cannot guess from another's.
std::string new_id() { return random_hex(8); }

}  // namespace

const char* job_state_name(JobState state) {
  switch (state) {
    case JobState::kRunning:
      return "running";
    case JobState::kSucceeded:
      return "succeeded";
    case JobState::kFailed:
      return "failed";
    case JobState::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

nlohmann::json JobStatus::to_json() const {
  return {{"id", id},
          {"kind", kind},
          {"state", job_state_name(state)},
          {"progress",
           {{"done", progress.done},
            {"total", progress.total},
            {"text", progress.text},
            {"bytes_done", progress.bytes_done},
            {"bytes_total", progress.bytes_total}}},
          {"result", result},
          {"error", error},
          {"elapsed_seconds", elapsed_seconds}};
}

void JobControl::progress(uint64_t done, uint64_t total, std::string text) {
  // The whole record is replaced, so byte counts reported earlier go back to 0 here.
  progress(JobProgress{done, total, std::move(text)});
}

void JobControl::progress(JobProgress progress) {
  std::lock_guard lock(job_.mutex);
  job_.progress = std::move(progress);
}

const std::string& JobControl::id() const { return job_.id; }

JobRegistry::JobRegistry(JobLimits limits) : limits_(limits) {}

JobRegistry::~JobRegistry() { close(); }

std::string JobRegistry::start(std::string kind, JobWork work) {
  std::lock_guard lock(mutex_);
  tidy_locked();
  if (closed_) throw DeviceBusy("The service is stopping");
  size_t running = std::count_if(jobs_.begin(), jobs_.end(),
                                 [](const auto& entry) { return entry.second->running(); });
  if (running >= limits_.running) throw DeviceBusy("Too many long tasks are running; try again later");

  auto job = std::make_shared<Job>();
  do {
    job->id = new_id();
  } while (jobs_.count(job->id));
  job->kind = std::move(kind);
  // The map is sorted by random id, so only this number tells an older job from a newer one.
  job->order = next_order_++;
  // The thread holds the job (not the registry) and the work it was given;
  // whatever the work refers to must outlive the registry, which joins it.
  job->thread = std::jthread([job = job.get(), work = std::move(work)](std::stop_token stop) {
    JobControl control(*job, stop);
    nlohmann::json result;
    std::string error;
    bool failed = false;
    try {
      result = work(control);
    } catch (const std::exception& e) {
      failed = true;
      error = e.what();
    } catch (...) {
      failed = true;
      error = "unknown failure";
    }
    std::lock_guard lock(job->mutex);
    job->result = std::move(result);
    job->error = std::move(error);
    job->ended = std::chrono::steady_clock::now();
    // A requested stop outranks a failure: work that throws because its command was ended counts
    // as cancelled, with its error text kept. The state changes under the same lock as the result,
    // so no snapshot shows one without the other.
    job->state = stop.stop_requested() ? JobState::kCancelled
                 : failed              ? JobState::kFailed
                                       : JobState::kSucceeded;
  });
  std::string id = job->id;
  // The thread may already be running; a registry call from its work waits for the lock held here
  // and then finds this entry.
  jobs_.emplace(id, std::move(job));
  return id;
}

std::optional<JobStatus> JobRegistry::status(const std::string& id) {
  std::lock_guard lock(mutex_);
  tidy_locked();
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second->snapshot();
}

std::vector<JobStatus> JobRegistry::list() {
  std::lock_guard lock(mutex_);
  tidy_locked();
  std::vector<std::shared_ptr<Job>> ordered;
  for (auto& [id, job] : jobs_) ordered.push_back(job);
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a->order < b->order; });
  std::vector<JobStatus> out;
  for (auto& job : ordered) out.push_back(job->snapshot());
  return out;
}

bool JobRegistry::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || !it->second->running()) return false;
  it->second->thread.request_stop();
  return true;
}

void JobRegistry::close() {
  // These copies keep each Job alive for the joins below, even if another thread's tidy_locked()
  // drops it from the map meanwhile.
  std::vector<std::shared_ptr<Job>> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, job] : jobs_) {
      job->thread.request_stop();
      all.push_back(job);
    }
  }
  // Outside the lock: a job's work may still ask the registry something.
  for (auto& job : all) job->join();
}

void JobRegistry::tidy_locked() {
  // A finished job's thread has nothing left to do but return.
  std::vector<std::shared_ptr<Job>> finished;
  for (auto& [id, job] : jobs_) {
    if (!job->running()) {
      // Joining under the registry's lock does not wait for work that may itself need that lock:
      // the state leaves running only after the work has returned.
      job->join();
      finished.push_back(job);
    }
  }
  if (finished.size() <= limits_.finished_kept) return;
  std::sort(finished.begin(), finished.end(),
            [](const auto& a, const auto& b) { return a->order < b->order; });
  // With 5 finished and 3 kept, i takes 0 and 1, the two oldest. Each id stays valid during its
  // erase because the vector still holds the job.
  for (size_t i = 0; i + limits_.finished_kept < finished.size(); ++i) jobs_.erase(finished[i]->id);
}

}  // namespace adbdeck
