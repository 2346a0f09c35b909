// Running a child to its end: output kept or streamed, input fed, bounded
// by a time limit, an output limit and stop requests.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device_bridge/process.h"

namespace adbdeck {
namespace {

using Clock = std::chrono::steady_clock;

// After the child itself has exited, a grandchild may still hold its output
// pipes open (adb starting its server, for one). Keep reading only this long.
constexpr std::chrono::milliseconds kDrainGrace{200};
// Without a pidfd the leader's exit is noticed by looking this often.
constexpr std::chrono::milliseconds kExitPollTick{20};
constexpr size_t kChunk = 64 * 1024;
// adb hands the device's output on in small pieces (a hundred bytes or so
// per write while a long listing streams), and reading each piece as it
// comes costs a wake-up, a poll and a read per piece. After a small read,
// the next look waits this long first, and only the child's exit ends that
// wait early, so that what follows is read in one go. A command that has
// finished is never held up, nor is one still being fed its input.
constexpr std::chrono::milliseconds kSettle{2};
constexpr size_t kSmallRead = 16 * 1024;

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The outcome of a child that could not be started.
ProcessOutcome start_failure(const StartFailed& e) {
  ProcessOutcome outcome;
  int code = e.code().value();
  outcome.kind = code == ENOENT ? ProcessOutcome::Kind::kNotFound : ProcessOutcome::Kind::kStartFailed;
  outcome.error = std::strerror(code);
  return outcome;
}

// One started child driven to its end, reading its output and feeding its
// input; the time limit, the output limit and stop requests are checked
// between every two reads, so a child that never stops writing is still
// ended.
class Drive {
 public:
  Drive(Child& child, const ProcessRequest& request, const OutputConsumer* consumer)
      : c_(child),
        request_(request),
        consumer_(consumer),
        input_(request.input ? *request.input : kNoInput),
        deadline_(deadline_after(Clock::now(), request.time_limit)),
        buf_(kChunk, '\0') {
    if (input_.empty()) c_.in().reset();
    set_nonblocking(c_.in().get());
    set_nonblocking(c_.out().get());
    set_nonblocking(c_.err().get());
  }

  ProcessOutcome run() {
    while (c_.stop_reason() == StopReason::kNone && round()) {
    }
    return finish();
  }

 private:
  // Where each descriptor of this round's poll sits; -1 when not polled.
  struct Polled {
    pollfd fds[4];
    int n = 0, out = -1, err = -1, in = -1, exit = -1;
    int add(int fd, short events) {
      fds[n] = {fd, events, 0};
      return n++;
    }
    bool has(int index, short events) const { return index >= 0 && (fds[index].revents & events); }
  };

  // One wait and what it found; false once the child's run is over.
  bool round() {
    auto now = Clock::now();
    if (now >= deadline_) {
      c_.kill(StopReason::kTimedOut);
      return false;
    }
    const bool streams_open = c_.out() || c_.err();
    if (exited_at_ && (!streams_open || now - *exited_at_ >= kDrainGrace)) return false;
    if (settle_) {
      settle_ = false;
      settle(now);
      now = Clock::now();
    }
    Polled p = descriptors();
    int ready = ::poll(p.fds, static_cast<nfds_t>(p.n), wait_ms(now));
    if (ready < 0) {
      if (errno == EINTR) return true;
      outcome_.error = std::string("poll: ") + std::strerror(errno);
      c_.kill(StopReason::kStopped);
      return false;
    }
    read_output(p);
    feed_input(p);
    notice_exit(p);
    return true;
  }

  // The wait after a small read: ends at the child's exit, or a stop or
  // time-limit kill, whichever comes first.
  void settle(Clock::time_point now) const {
    if (exited_at_ || c_.exit_fd() < 0 || c_.in()) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
    pollfd exit{c_.exit_fd(), POLLIN, 0};
    ::poll(&exit, 1, static_cast<int>(std::max<long long>(0, std::min(left, kSettle).count())));
  }

  Polled descriptors() const {
    Polled p;
    if (c_.out()) p.out = p.add(c_.out().get(), POLLIN);
    if (c_.err()) p.err = p.add(c_.err().get(), POLLIN);
    if (c_.in()) p.in = p.add(c_.in().get(), POLLOUT);
    if (!exited_at_ && c_.exit_fd() >= 0) p.exit = p.add(c_.exit_fd(), POLLIN);
    return p;
  }

  // Until the deadline; shorter while draining after the exit, or while the
  // exit can only be noticed by looking.
  int wait_ms(Clock::time_point now) const {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
    if (exited_at_) wait = std::min(wait, kDrainGrace);
    if (!exited_at_ && c_.exit_fd() < 0) wait = std::min(wait, kExitPollTick);
    return static_cast<int>(std::min<long long>(wait.count() + 1, 60'000));
  }

  // One read per stream per round: the checks of round() run between reads.
  std::optional<std::string_view> read_one(const Polled& p, int index, Fd& fd) {
    if (!p.has(index, POLLIN | POLLHUP | POLLERR)) return std::nullopt;
    ssize_t got = ::read(fd.get(), buf_.data(), buf_.size());
    if (got > 0) return std::string_view(buf_.data(), static_cast<size_t>(got));
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
    fd.reset();  // end of stream or a hard error
    return std::nullopt;
  }

  void read_output(const Polled& p) {
    if (auto chunk = read_one(p, p.out, c_.out())) {
      settle_ = chunk->size() < kSmallRead;
      if (consumer_) {
        if (!(*consumer_)(*chunk)) c_.kill(StopReason::kStopped);
      } else {
        keep(outcome_.out, *chunk);
      }
    }
    if (auto chunk = read_one(p, p.err, c_.err())) keep(outcome_.err, *chunk);
  }

  // Keeps a chunk of output, or ends the child when it would pass the limit.
  void keep(std::string& sink, std::string_view chunk) {
    if (kept_ + chunk.size() > request_.output_limit) {
      c_.kill(StopReason::kOverLimit);
      return;
    }
    kept_ += chunk.size();
    sink.append(chunk);
  }

  void feed_input(const Polled& p) {
    if (!p.has(p.in, POLLOUT | POLLERR | POLLHUP)) return;
    size_t size = std::min(input_.size() - written_, kChunk);
    ssize_t put = write_without_sigpipe(c_.in().get(), input_.data() + written_, size);
    if (put > 0) written_ += static_cast<size_t>(put);
    if (put < 0 && errno != EAGAIN && errno != EINTR) c_.in().reset();  // reader gone
    if (written_ == input_.size()) c_.in().reset();
  }

  void notice_exit(const Polled& p) {
    bool look = p.exit >= 0 ? p.has(p.exit, POLLIN) : !exited_at_;
    if (look && c_.exited()) {
      exited_at_ = Clock::now();
      c_.in().reset();
    }
  }

  // Reaps the child and names how its run ended.
  ProcessOutcome finish() {
    int status = c_.reap();
    switch (c_.stop_reason()) {
      case StopReason::kTimedOut:
        outcome_.kind = ProcessOutcome::Kind::kTimedOut;
        break;
      case StopReason::kOverLimit:
        outcome_.kind = ProcessOutcome::Kind::kOverLimit;
        break;
      case StopReason::kStopped:
        outcome_.kind = outcome_.error.empty() ? ProcessOutcome::Kind::kStopped
                                               : ProcessOutcome::Kind::kStartFailed;
        break;
      case StopReason::kNone:
        outcome_.kind = ProcessOutcome::Kind::kExited;
        if (status < 0) {
          outcome_.kind = ProcessOutcome::Kind::kStartFailed;
          outcome_.error = "the child's exit status was lost";
        }
        break;
    }
    outcome_.exit_status = status;
    return std::move(outcome_);
  }

  static inline const std::string kNoInput;

  Child& c_;
  const ProcessRequest& request_;
  const OutputConsumer* consumer_;
  const std::string& input_;
  const Clock::time_point deadline_;
  std::string buf_;
  ProcessOutcome outcome_;
  size_t written_ = 0;
  size_t kept_ = 0;
  std::optional<Clock::time_point> exited_at_;
  bool settle_ = false;  // the last read was small: wait a moment first
};

ProcessOutcome drive(const ProcessRequest& request, const OutputConsumer* consumer) {
  ChildOptions options;
  options.argv = request.argv;
  options.env = request.env;
  options.work_dir = request.work_dir;
  std::unique_ptr<Child> child;
  try {
    child = Child::start(options, request.tracker);
  } catch (const StartFailed& e) {
    return start_failure(e);
  }
  Child& c = *child;
  std::stop_callback on_stop(request.stop, [&c] { c.kill(StopReason::kStopped); });
  return Drive(c, request, consumer).run();
}

}  // namespace

ProcessOutcome run_process(const ProcessRequest& request) { return drive(request, nullptr); }

ProcessOutcome run_process_streamed(const ProcessRequest& request, const OutputConsumer& consumer) {
  return drive(request, &consumer);
}

}  // namespace adbdeck
