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

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}


// Drives one child to its end, reading its output and feeding its input;
// the time limit, the output limit and stop requests are checked between
// every two reads, so a child that never stops writing is still ended.
ProcessOutcome drive(const ProcessRequest& request, const OutputConsumer* consumer) {
  ProcessOutcome outcome;
  ChildOptions options;
  options.argv = request.argv;
  options.env = request.env;
  options.work_dir = request.work_dir;
  std::unique_ptr<Child> child;
  try {
    child = Child::start(options, request.tracker);
  } catch (const StartFailed& e) {
    int code = e.code().value();
    outcome.kind = code == ENOENT ? ProcessOutcome::Kind::kNotFound
                                  : ProcessOutcome::Kind::kStartFailed;
    outcome.error = std::strerror(code);
    return outcome;
  }
  Child& c = *child;
  std::stop_callback on_stop(request.stop, [&c] { c.kill(StopReason::kStopped); });

  static const std::string kNoInput;
  const std::string& input = request.input ? *request.input : kNoInput;
  size_t written = 0;
  if (input.empty()) c.in().reset();
  set_nonblocking(c.in().get());
  set_nonblocking(c.out().get());
  set_nonblocking(c.err().get());

  const auto deadline = deadline_after(Clock::now(), request.time_limit);
  std::optional<Clock::time_point> exited_at;
  size_t kept = 0;
  std::string buf(kChunk, '\0');

  // Keeps a chunk of output, or ends the child when it would pass the limit.
  auto keep = [&](std::string& sink, std::string_view chunk) {
    if (kept + chunk.size() > request.output_limit) {
      c.kill(StopReason::kOverLimit);
      return;
    }
    kept += chunk.size();
    sink.append(chunk);
  };

  while (c.stop_reason() == StopReason::kNone) {
    auto now = Clock::now();
    if (now >= deadline) {
      c.kill(StopReason::kTimedOut);
      break;
    }
    const bool streams_open = c.out() || c.err();
    if (exited_at && (!streams_open || now - *exited_at >= kDrainGrace)) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (exited_at) wait = std::min(wait, kDrainGrace);
    if (!exited_at && c.exit_fd() < 0) wait = std::min(wait, kExitPollTick);

    pollfd fds[4];
    int n = 0, out_i = -1, err_i = -1, in_i = -1, exit_i = -1;
    if (c.out()) { out_i = n; fds[n++] = {c.out().get(), POLLIN, 0}; }
    if (c.err()) { err_i = n; fds[n++] = {c.err().get(), POLLIN, 0}; }
    if (c.in()) { in_i = n; fds[n++] = {c.in().get(), POLLOUT, 0}; }
    if (!exited_at && c.exit_fd() >= 0) { exit_i = n; fds[n++] = {c.exit_fd(), POLLIN, 0}; }
    int ready = ::poll(fds, static_cast<nfds_t>(n),
                       static_cast<int>(std::min<long long>(wait.count() + 1, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      outcome.error = std::string("poll: ") + std::strerror(errno);
      c.kill(StopReason::kStopped);
      break;
    }

    // One read per stream per round: the checks above run between reads.
    auto read_one = [&](int index, Fd& fd) -> std::optional<std::string_view> {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return std::nullopt;
      ssize_t got = ::read(fd.get(), buf.data(), buf.size());
      if (got > 0) return std::string_view(buf.data(), static_cast<size_t>(got));
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
      fd.reset();  // end of stream or a hard error
      return std::nullopt;
    };
    if (auto chunk = read_one(out_i, c.out())) {
      if (consumer) {
        if (!(*consumer)(*chunk)) c.kill(StopReason::kStopped);
      } else {
        keep(outcome.out, *chunk);
      }
    }
    if (auto chunk = read_one(err_i, c.err())) keep(outcome.err, *chunk);

    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      size_t size = std::min(input.size() - written, kChunk);
      ssize_t put = write_without_sigpipe(c.in().get(), input.data() + written, size);
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) c.in().reset();  // reader gone
      if (written == input.size()) c.in().reset();
    }
    bool look = exit_i >= 0 ? (fds[exit_i].revents & POLLIN) != 0 : !exited_at;
    if (look && c.exited()) {
      exited_at = Clock::now();
      c.in().reset();
    }
  }

  int status = c.reap();
  switch (c.stop_reason()) {
    case StopReason::kTimedOut:
      outcome.kind = ProcessOutcome::Kind::kTimedOut;
      break;
    case StopReason::kOverLimit:
      outcome.kind = ProcessOutcome::Kind::kOverLimit;
      break;
    case StopReason::kStopped:
      outcome.kind = outcome.error.empty() ? ProcessOutcome::Kind::kStopped
                                           : ProcessOutcome::Kind::kStartFailed;
      break;
    case StopReason::kNone:
      outcome.kind = ProcessOutcome::Kind::kExited;
      if (status < 0) {
        outcome.kind = ProcessOutcome::Kind::kStartFailed;
        outcome.error = "the child's exit status was lost";
      }
      break;
  }
  outcome.exit_status = status;
  return outcome;
}

}  // namespace

ProcessOutcome run_process(const ProcessRequest& request) { return drive(request, nullptr); }

ProcessOutcome run_process_streamed(const ProcessRequest& request, const OutputConsumer& consumer) {
  return drive(request, &consumer);
}

}  // namespace adbdeck
