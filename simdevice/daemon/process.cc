/*
 * Starts host commands through the child runner and gathers their output. StartOnHost wraps either
 * a started child or a failed start in a Running, so its callers can use Kill and Wait the same
 * way in both cases. CaptureFrom lends the write ends of two pipes to a start callback, reads both
 * pipes until they end, and only then waits for the status. WriteAll is the shared helper for
 * complete writes.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace simdevice {
namespace {

using adbdeck::ChildOptions;

// A command started on the host through the child runner.
class HostCommand : public Running {
 public:
  explicit HostCommand(std::unique_ptr<adbdeck::Child> child) : child_(std::move(child)) {}
  void Kill() override { child_->kill(); }
  int Wait() override {
    int status = child_->reap();
    // A negative result from the runner becomes 255, so it cannot pass for an exit code of 0.
    return status < 0 ? kNotRun : status;
  }

 private:
  std::unique_ptr<adbdeck::Child> child_;
};

// A command that never started.
class NotRun : public Running {
 public:
  void Kill() override {}
  int Wait() override { return kNotRun; }
};

// Any negative descriptor selects the null stream; others are handed over as given.
void Attach(int fd, ChildOptions::Stream& mode, int& given) {
  mode = fd < 0 ? ChildOptions::Stream::kNull : ChildOptions::Stream::kGiven;
  given = fd;
}

}  // namespace

std::shared_ptr<Running> StartOnHost(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env, int in, int out, int err,
                                     adbdeck::ChildTracker* tracker) {
  ChildOptions options;
  options.argv = argv;
  options.env = env;
  Attach(in, options.in, options.in_fd);
  Attach(out, options.out, options.out_fd);
  Attach(err, options.err, options.err_fd);
  options.end_group_on_exit = true;
  try {
    return std::make_shared<HostCommand>(adbdeck::Child::start(options, tracker));
  } catch (const adbdeck::StartFailed& e) {
    std::string text = "simdevice: cannot start the command: " + std::string(e.what()) + "\n";
    fputs(text.c_str(), stderr);
    // The client sees the reason on stderr, or on stdout when the command was given no stderr.
    int fd = err >= 0 ? err : out;
    if (fd >= 0) WriteAll(fd, text.data(), text.size());
    return std::make_shared<NotRun>();
  }
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write() may take only part of the data, so the next round continues after the bytes
    // accepted.
    data += n;
    size -= size_t(n);
  }
  return true;
}

Captured CaptureFrom(const std::function<std::shared_ptr<Running>(int out, int err)>& start) {
  Captured c;
  int out[2], err[2];
  // Without pipes nothing is started, and the status stays at its initial -1.
  if (pipe2(out, O_CLOEXEC) < 0) return c;
  if (pipe2(err, O_CLOEXEC) < 0) {
    close(out[0]);
    close(out[1]);
    return c;
  }
  std::shared_ptr<Running> child = start(out[1], err[1]);
  // While this process holds a write end, reading that pipe never reports end of file and the loop
  // below would not finish.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&c.out, &c.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll() ignores negative descriptors, so the finished pipe drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // A poll failure leaves descriptors open.
  for (auto& p : fds)
    if (p.fd >= 0) close(p.fd);
  // Waiting comes after draining, since a command blocked on a full pipe could not exit.
  c.status = child->Wait();
  return c;
}

}  // namespace simdevice
