/*
 * Gives tests their temporary files, environment changes and child service, mostly through objects
 * whose destructors undo what the constructors did. The fake adb is a script inside a scratch
 * folder, and it takes effect for a child whose PATH comes from search_path(). The service object
 * picks a port, starts the executable on it and polls over HTTP until it answers, so a constructed
 * object is ready for client(). Stopping it reaps the child and keeps the status, which later
 * stop() calls return again.
 */
#include "support/test_support.h"

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "device_bridge/process.h"

namespace fs = std::filesystem;

namespace adbdeck::testing {

Scratch::Scratch(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so afterwards the pattern holds the real
  // folder name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  dir_ = pattern;
}

Scratch::~Scratch() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  fs::remove_all(dir_, ec);
}

fs::path Scratch::file(const std::string& name, const std::string& content) const {
  fs::path p = dir_ / name;
  // The temporary stream closes at the end of this statement, so the content is flushed before the
  // path is returned.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

FakeAdb::FakeAdb(const std::string& body) : scratch_("adbdeck-fake-adb") { script(body); }

void FakeAdb::script(const std::string& body) const {
  // Written whole under another name and renamed into place, so a run that
  // starts meanwhile sees the old script or the new one, never half of one.
  fs::path next = dir() / ".adb.next";
  // The stream is closed before the rename; a script still open for writing could be refused
  // execution.
  std::ofstream(next) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(next, fs::perms::owner_all);
  fs::rename(next, program());
}

std::string FakeAdb::search_path() const {
  const char* path = std::getenv("PATH");
  return dir().string() + ":" + (path && *path ? path : "/usr/bin:/bin");
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    const char* old = std::getenv(key.c_str());
    // The old value is copied before setenv, which may invalidate the pointer. nullopt marks a
    // variable that was unset, as distinct from one set to an empty string.
    saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(key.c_str(), value.c_str(), 1);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

int free_port() {
  auto fail = [](const char* what) {
    throw std::runtime_error(std::string("free_port: ") + what + ": " + std::strerror(errno));
  };
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is still zero here, so bind lets the kernel choose one and getsockname reads the
  // choice back.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // close() may overwrite errno, which fail() needs for its message.
    int saved = errno;
    ::close(s);
    errno = saved;
    fail("bind");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

bool wait_until(const std::function<bool()>& done, int attempts, std::chrono::milliseconds interval) {
  for (int i = 0; i < attempts; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(interval);
  }
  // One last check after the final sleep, so `done` is asked up to attempts + 1 times, and once
  // even when attempts is 0.
  return done();
}

bool process_runs(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the pid can be signalled.
  if (::kill(pid, 0) != 0) return false;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself contain ") ", so the last one is searched for: in "7 (a) b)
  // S 1" it is at index 7, and the state S at 9. An empty read, as when the process has just gone,
  // yields false.
  auto close = stat.rfind(") ");
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

ServiceProcess::ServiceProcess(const std::map<std::string, std::string>& env, const std::string& work_dir,
                               const std::vector<std::string>& extra_args, const std::string& binary, bool quiet)
    : port_(free_port()) {
  ChildOptions options;
  options.argv = {binary.empty() ? std::string(ADBDECK_BIN) : binary, "--port", std::to_string(port_), "--app-dir", ADBDECK_SOURCE_DIR};
  options.argv.insert(options.argv.end(), extra_args.begin(), extra_args.end());
  for (const auto& [k, v] : env) options.env.push_back(k + "=" + v);
  options.work_dir = work_dir;
  options.in = ChildOptions::Stream::kNull;
  options.out = options.err = quiet ? ChildOptions::Stream::kNull : ChildOptions::Stream::kInherit;
  child_ = Child::start(options);  // throws StartFailed
  for (int i = 0; i < 500; ++i) {
    // Checked before each request, so an early exit is reported with its status instead of using
    // up all 500 tries.
    if (child_->exited()) {
      int status = child_->reap();
      child_.reset();
      throw std::runtime_error("adbdeck exited at start with status " + std::to_string(status));
    }
    httplib::Client c("127.0.0.1", port_);
    // Any HTTP response counts, even an error status, since it proves the server is listening.
    if (auto r = c.Get("/static/")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The destructor does not run when the constructor throws, so the child is ended here.
  stop();
  throw std::runtime_error("adbdeck did not start listening");
}

ServiceProcess::~ServiceProcess() { stop(); }

int ServiceProcess::stop(std::chrono::milliseconds grace) {
  if (!child_) return status_;
  child_->signal_leader(SIGTERM);
  if (!child_->wait_exit(std::chrono::steady_clock::now() + grace)) child_->kill();
  status_ = child_->reap();
  child_.reset();
  return status_;
}

bool ServiceProcess::stop_within(std::chrono::milliseconds limit) {
  if (!child_) return true;
  child_->signal_leader(SIGTERM);
  // Recorded before the kill, so a forced end still returns false.
  bool exited = child_->wait_exit(std::chrono::steady_clock::now() + limit);
  if (!exited) child_->kill();
  status_ = child_->reap();
  child_.reset();
  return exited;
}

httplib::Client ServiceProcess::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(120, 0);
  return c;
}

pid_t ServiceProcess::pid() const { return child_ ? child_->pid() : -1; }

}  // namespace adbdeck::testing
