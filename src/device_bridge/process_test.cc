// The child runner against small host programs (sh, yes, head, sleep).
#include "device_bridge/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "support/test_support.h"

namespace adbdeck {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Running and not merely a zombie waiting for its reaper.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A pid that was already reaped has no stat file, so the failed read means it is gone.
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself hold spaces or a ')', so the last ')' is
  // the safe anchor. The state letter follows one space later: in "12 (sh) S" the ')' is at 6 and
  // the S at 8.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls up to 200 times, 10 ms apart, so about two seconds. A killed process disappears a little
// after the signal, and a single look could still find it running.
bool gone_soon(pid_t pid) {
  for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(milliseconds(10));
  return !alive(pid);
}

ProcessRequest request(std::vector<std::string> argv, milliseconds limit = seconds(10)) {
  ProcessRequest r;
  r.argv = std::move(argv);
  r.time_limit = limit;
  return r;
}

TEST(Flood, StopsAtItsOutputLimit) {
  ProcessRequest r = request({"yes"}, seconds(10));
  // This is 16 MiB. `yes` never ends by itself, so only this limit or the ten-second deadline can
  // end the run.
  r.output_limit = 16 << 20;
  auto start = Clock::now();
  ProcessOutcome o = run_process(r);
  EXPECT_EQ(o.kind, ProcessOutcome::Kind::kOverLimit);
  EXPECT_LE(o.out.size() + o.err.size(), r.output_limit);
  EXPECT_LT(Clock::now() - start, seconds(5)) << "ended by the limit, not the deadline";
}

TEST(Flood, StopsAtItsDeadlineWhileStillWriting) {
  // Streamed: nothing is kept, so only the deadline can end it.
  ProcessRequest r = request({"yes"}, seconds(1));
  size_t seen = 0;
  auto start = Clock::now();
  ProcessOutcome o = run_process_streamed(r, [&](std::string_view chunk) {
    seen += chunk.size();
    return true;
  });
  auto took = Clock::now() - start;
  EXPECT_EQ(o.kind, ProcessOutcome::Kind::kTimedOut);
  EXPECT_GT(seen, 0u);
  // The lower bound shows that the run was not cut short early; the 100 ms below the limit are
  // slack.
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, seconds(4));
}

TEST(Deadline, HugeLimitsSaturateInsteadOfWrapping) {
  // A limit worked out from a device-reported size of 10^20 bytes: the
  // command runs to its end instead of timing out at once.
  for (milliseconds limit : {milliseconds::max(), milliseconds(std::numeric_limits<int64_t>::max() / 2),
                             saturating_ms(std::chrono::seconds::max())}) {
    // The short sleep keeps the child running past its start. A deadline that had wrapped into the
    // past would end it as timed out before "done" is printed.
    ProcessOutcome o = run_process(request({"sh", "-c", "sleep 0.2; echo done"}, limit));
    EXPECT_EQ(o.kind, ProcessOutcome::Kind::kExited) << limit.count();
    EXPECT_EQ(o.out, "done\n");
  }
  auto now = Clock::now();
  // The largest limit is at least the room left on the clock, so the result is the clock's far
  // end. A negative limit gives `now` itself, never an earlier time.
  EXPECT_EQ(deadline_after(now, milliseconds::max()), Clock::time_point::max());
  EXPECT_EQ(deadline_after(now, milliseconds(5)), now + milliseconds(5));
  EXPECT_EQ(deadline_after(now, milliseconds(-5)), now);
  EXPECT_EQ(saturating_ms(seconds(3)), milliseconds(3000));
}

TEST(Input, ChildThatStopsReadingDoesNotKillTheRunner) {
  // Default SIGPIPE disposition, as in a program that never touched it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a process of its own, so the signal changes do not reach the other
  // tests. SIGPIPE is unblocked and at its default, which means one raised signal would kill that
  // process instead of letting it exit with 0. The 8 MiB of input exceed what a pipe holds, so the
  // runner is still writing when `head` leaves after one byte.
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ProcessRequest r = request({"head", "-c", "1"});
        r.input = std::string(8 << 20, 'x');
        ProcessOutcome o = run_process(r);
        std::exit(o.kind == ProcessOutcome::Kind::kExited && o.exit_status == 0 && o.out == "x"
                      ? 0
                      : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Input, WriteToAClosedPipeReportsEpipeAndLeavesNoSignalPending) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // Cleared so that the EPIPE checked below can only come from this write.
  errno = 0;
  EXPECT_EQ(write_without_sigpipe(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  sigset_t pending;
  // A write that merely blocked SIGPIPE would leave it pending, to strike once the signal is
  // unblocked. The pending set must therefore be empty of it too.
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  close(fds[1]);
}

TEST(Streamed, ConsumerSeesOutputInOrderAndMayStopIt) {
  ProcessRequest r = request({"sh", "-c", "printf 'one\\ntwo\\n'; echo oops >&2; exit 4"});
  std::string seen;
  ProcessOutcome o = run_process_streamed(r, [&](std::string_view c) {
    seen += c;
    return true;
  });
  EXPECT_EQ(o.kind, ProcessOutcome::Kind::kExited);
  EXPECT_EQ(o.exit_status, 4);
  EXPECT_EQ(seen, "one\ntwo\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "oops\n");

  int chunks = 0;
  auto start = Clock::now();
  // The consumer accepts chunks 1 and 2 and refuses the third. A count of exactly 3 shows it is
  // not called again after its refusal.
  o = run_process_streamed(request({"yes"}, seconds(10)),
                           [&](std::string_view) { return ++chunks < 3; });
  EXPECT_EQ(o.kind, ProcessOutcome::Kind::kStopped);
  EXPECT_EQ(chunks, 3);
  EXPECT_LT(Clock::now() - start, seconds(5));
}

TEST(Stop, StopRequestEndsTheWholeGroup) {
  testing::Scratch scratch("adbdeck-stop");
  const std::string dir = scratch.dir().string();
  std::stop_source source;
  // The background sleep is a grandchild in the shell's process group, and its pid goes to a file.
  // Signalling the shell alone would leave it running.
  ProcessRequest r = request({"sh", "-c", "sleep 30 & echo $! > " + dir + "/pid; wait"}, seconds(30));
  r.stop = source.get_token();
  std::thread stopper([&] {
    // Until the file holds a pid, the extraction fails and `written` stays 0. The stop is thus
    // requested only once the grandchild exists.
    for (pid_t written = 0; written <= 0;) {
      std::this_thread::sleep_for(milliseconds(10));
      std::ifstream(dir + "/pid") >> written;
    }
    source.request_stop();
  });
  auto start = Clock::now();
  ProcessOutcome o = run_process(r);
  stopper.join();
  EXPECT_EQ(o.kind, ProcessOutcome::Kind::kStopped);
  EXPECT_LT(Clock::now() - start, seconds(10));
  pid_t grandchild = 0;
  std::ifstream(dir + "/pid") >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(gone_soon(grandchild));
}

TEST(Tracker, ClosedTrackerEndsEveryLaterChildAtOnce) {
  ChildTracker tracker;
  tracker.close();
  ProcessRequest r = request({"sleep", "30"}, seconds(30));
  r.tracker = &tracker;
  auto start = Clock::now();
  EXPECT_EQ(run_process(r).kind, ProcessOutcome::Kind::kStopped);
  EXPECT_LT(Clock::now() - start, seconds(2));
}

TEST(Start, EnvironmentWorkingFolderAndFailures) {
  ProcessRequest r = request({"sh", "-c", "echo \"$ADBDECK_PROBE\"; pwd"});
  r.env = {"ADBDECK_PROBE=a b"};
  r.work_dir = "/tmp";
  ProcessOutcome o = run_process(r);
  EXPECT_EQ(o.kind, ProcessOutcome::Kind::kExited);
  EXPECT_EQ(o.out, "a b\n/tmp\n");

  // The same missing program shows in two ways: run_process turns it into an outcome, while
  // Child::start throws with ENOENT.
  EXPECT_EQ(run_process(request({"adbdeck-no-such-program"})).kind,
            ProcessOutcome::Kind::kNotFound);
  try {
    ChildOptions options;
    options.argv = {"adbdeck-no-such-program"};
    Child::start(options);
    FAIL() << "expected StartFailed";
  } catch (const StartFailed& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST(Start, ChildGetsDefaultSignalsWhateverWeIgnoreOrBlock) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  // Ignored signals and the blocked mask are both inherited across exec, so a child would start
  // with SIGINT ignored and SIGTERM blocked unless its start resets them.
  sigaction(SIGINT, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  ProcessOutcome o = run_process(request({"sh", "-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status"}));
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // later tests with the changed signals.
  sigaction(SIGINT, &old, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // Only the standard signals: glibc keeps its own real-time ones (32, 33).
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(o.out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << o.out;
  // Signal n is bit n - 1, so the mask covers signals 1 to 31. SIGINT (2) would show as 0x2 and
  // SIGTERM (15) as 0x4000.
  EXPECT_EQ(blocked & 0x7fffffffULL, 0u);
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u);
}

TEST(Child, GivenDescriptorsServeAsStandardStreams) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ChildOptions options;
  options.argv = {"sh", "-c", "read line; echo \"got $line\"; echo to-err >&2"};
  options.in = options.out = options.err = ChildOptions::Stream::kGiven;
  options.in_fd = options.out_fd = options.err_fd = sv[1];
  auto child = Child::start(options);
  close(sv[1]);
  ASSERT_EQ(write(sv[0], "hello\n", 6), 6);
  // Reaping before reading works because the 17 bytes of output fit in the socket's buffer and
  // stay readable after the child has exited.
  EXPECT_EQ(child->reap(), 0);
  std::string seen(64, '\0');
  ssize_t n = read(sv[0], seen.data(), seen.size());
  seen.resize(n > 0 ? size_t(n) : 0);
  EXPECT_EQ(seen, "got hello\nto-err\n");
  close(sv[0]);
}

TEST(Child, LowLevelChildCanBeSignalledUntilReaped) {
  ChildOptions options;
  options.argv = {"sleep", "30"};
  options.in = options.out = ChildOptions::Stream::kNull;
  options.err = ChildOptions::Stream::kInherit;
  auto child = Child::start(options);
  EXPECT_FALSE(child->exited());
  EXPECT_TRUE(child->signal_leader(SIGTERM));
  // Waiting does not reap, so the status is still there for reap() to collect: 128 + 15 = 143 for
  // SIGTERM. The second reap() must repeat it from memory.
  EXPECT_TRUE(child->wait_exit(Clock::now() + seconds(5)));
  EXPECT_EQ(child->reap(), 128 + SIGTERM);
  EXPECT_FALSE(child->kill()) << "no signal once reaped";
  EXPECT_EQ(child->reap(), 128 + SIGTERM);
}

}  // namespace
}  // namespace adbdeck
