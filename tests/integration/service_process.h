// Runs the adbdeck executable as a child process for integration tests, with
// the simulated phone's environment, on a free loopback port. Started and
// ended through the project's child runner; every failure to do so throws.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "device_bridge/process.h"

namespace adbdeck::testing {

// A loopback port that was free a moment ago.
inline int free_port() {
  auto fail = [](const char* what) {
    throw std::runtime_error(std::string("free_port: ") + what + ": " + std::strerror(errno));
  };
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int saved = errno;
    ::close(s);
    errno = saved;
    fail("bind");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

class ServiceProcess {
 public:
  // `env` is added to (and overrides) this process's environment.
  ServiceProcess(const std::map<std::string, std::string>& env, const std::string& work_dir = "",
                 const std::vector<std::string>& extra_args = {})
      : port_(free_port()) {
    ChildOptions options;
    options.argv = {ADBDECK_BIN, "--port", std::to_string(port_), "--app-dir", ADBDECK_SOURCE_DIR};
    options.argv.insert(options.argv.end(), extra_args.begin(), extra_args.end());
    for (const auto& [k, v] : env) options.env.push_back(k + "=" + v);
    options.work_dir = work_dir;
    options.in = ChildOptions::Stream::kNull;
    options.out = options.err = ChildOptions::Stream::kInherit;
    child_ = Child::start(options);  // throws StartFailed
    for (int i = 0; i < 500; ++i) {
      if (child_->exited()) {
        int status = child_->reap();
        throw std::runtime_error("adbdeck exited at start with status " + std::to_string(status));
      }
      httplib::Client c("127.0.0.1", port_);
      if (auto r = c.Get("/static/")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    throw std::runtime_error("adbdeck did not start listening");
  }
  ~ServiceProcess() { stop(); }

  // Asks the service to stop (SIGTERM), killing it if it has not ended
  // within `grace`. Returns its exit status (128 + signal when killed).
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    if (!child_) return status_;
    child_->signal_leader(SIGTERM);
    if (!child_->wait_exit(std::chrono::steady_clock::now() + grace)) child_->kill();
    status_ = child_->reap();
    child_.reset();
    return status_;
  }

  // True when the service ended by itself within `limit` of SIGTERM.
  bool stop_within(std::chrono::milliseconds limit) {
    if (!child_) return true;
    child_->signal_leader(SIGTERM);
    bool exited = child_->wait_exit(std::chrono::steady_clock::now() + limit);
    if (!exited) child_->kill();
    status_ = child_->reap();
    child_.reset();
    return exited;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    return c;
  }
  int port() const { return port_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  int port_;
  std::unique_ptr<Child> child_;
  int status_ = -1;
};

}  // namespace adbdeck::testing
