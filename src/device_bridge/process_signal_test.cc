// Watches every process start, signal and reaping the runner does, by
// standing in for the C library's kill, waitpid, waitid and posix_spawnp in
// this program, and checks that no pid is ever signalled once it has been
// reaped (the system may have handed it to an unrelated process by then).
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "device_bridge/process.h"

namespace {

struct Event {
  enum Kind { kStart, kSignal, kReap } kind;
  pid_t pid;
};

std::mutex& events_mutex() {
  static std::mutex m;
  return m;
}
std::vector<Event>& events() {
  static std::vector<Event> e;
  return e;
}
void record(Event::Kind kind, pid_t pid) {
  std::lock_guard lock(events_mutex());
  events().push_back({kind, pid});
}

}  // namespace

extern "C" {

int kill(pid_t pid, int sig) noexcept {
  if (sig != 0 && pid != 0 && pid != -1) record(Event::kSignal, pid < 0 ? -pid : pid);
  return static_cast<int>(syscall(SYS_kill, pid, sig));
}

pid_t waitpid(pid_t pid, int* status, int options) {
  pid_t got = static_cast<pid_t>(syscall(SYS_wait4, pid, status, options, nullptr));
  if (got > 0) record(Event::kReap, got);
  return got;
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  int rc = static_cast<int>(syscall(SYS_waitid, type, id, info, options, nullptr));
  if (rc == 0 && info->si_pid > 0 && !(options & WNOWAIT)) record(Event::kReap, info->si_pid);
  return rc;
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  using Real = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                       const posix_spawnattr_t*, char* const[], char* const[]);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "posix_spawnp"));
  int rc = real(pid, file, actions, attr, argv, envp);
  if (rc == 0) record(Event::kStart, *pid);
  return rc;
}

}  // extern "C"

namespace adbdeck {
namespace {

using namespace std::chrono_literals;

// Every signal that went to a pid (or group) after that pid was reaped and
// before it was started again.
std::vector<pid_t> signals_after_reaping() {
  std::lock_guard lock(events_mutex());
  std::map<pid_t, bool> reaped;
  std::vector<pid_t> bad;
  for (const Event& e : events()) {
    switch (e.kind) {
      case Event::kStart:
        reaped[e.pid] = false;
        break;
      case Event::kReap:
        reaped[e.pid] = true;
        break;
      case Event::kSignal:
        if (reaped.count(e.pid) && reaped[e.pid]) bad.push_back(e.pid);
        break;
    }
  }
  return bad;
}

size_t count(Event::Kind kind) {
  std::lock_guard lock(events_mutex());
  size_t n = 0;
  for (const Event& e : events()) n += e.kind == kind;
  return n;
}

TEST(NoSignalAfterReaping, LeaderExitsJustBeforeItsDeadline) {
  // The leader ends at 0.9 s but a helper still holds its output open, so
  // the deadline (1 s) passes while the runner waits for the pipe's end.
  ProcessRequest r;
  r.argv = {"sh", "-c", "sleep 5 & sleep 0.9"};
  r.time_limit = 1000ms;
  for (int i = 0; i < 3; ++i) run_process(r);
  EXPECT_GT(count(Event::kSignal), 0u);
  EXPECT_EQ(signals_after_reaping(), std::vector<pid_t>{});
}

TEST(NoSignalAfterReaping, ShutdownAndStopRequestsRacingWithExits) {
  ChildTracker tracker;
  std::atomic<bool> done{false};
  std::thread killer([&] {
    while (!done) {
      tracker.kill_all();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> runners;
  for (int t = 0; t < 6; ++t) {
    runners.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 40; ++i) {
        std::stop_source source;
        ProcessRequest r;
        r.argv = {"true"};
        r.tracker = &tracker;
        r.stop = source.get_token();
        std::thread stopper([&source, delay = random() % 3000] {
          std::this_thread::sleep_for(std::chrono::microseconds(delay));
          source.request_stop();
        });
        run_process(r);
        stopper.join();
      }
    });
  }
  for (auto& t : runners) t.join();
  done = true;
  killer.join();
  EXPECT_GE(count(Event::kStart), 240u);
  EXPECT_EQ(signals_after_reaping(), std::vector<pid_t>{});
}

TEST(NoSignalAfterReaping, ReapedChildIgnoresLaterKills) {
  ChildOptions options;
  options.argv = {"true"};
  auto child = Child::start(options);
  child->reap();
  EXPECT_FALSE(child->kill());
  EXPECT_FALSE(child->signal_leader(SIGTERM));
  child.reset();
  EXPECT_EQ(signals_after_reaping(), std::vector<pid_t>{});
}

TEST(NoSignalAfterReaping, GroupEndedWithItsLeaderOnlyWhileTheLeaderIsOurs) {
  ChildOptions options;
  options.argv = {"sh", "-c", "sleep 5 & exit 3"};
  options.in = options.out = options.err = ChildOptions::Stream::kNull;
  options.end_group_on_exit = true;
  auto child = Child::start(options);
  EXPECT_EQ(child->reap(), 3);
  // Reaped by someone else: no status to report, and its id, perhaps
  // another process's by now, is left alone.
  options.argv = {"true"};
  auto stolen = Child::start(options);
  int status = 0;
  ASSERT_EQ(waitpid(stolen->pid(), &status, 0), stolen->pid());
  EXPECT_EQ(stolen->reap(), -1);
  EXPECT_GT(count(Event::kSignal), 0u);
  EXPECT_EQ(signals_after_reaping(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace adbdeck
