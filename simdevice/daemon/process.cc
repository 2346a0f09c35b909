#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

extern char** environ;

namespace simdevice {
namespace {

std::mutex g_groups_mu;
std::set<pid_t> g_groups;

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int in, int out, int err) {
  // Build everything before fork: the child of a threaded process may only
  // call async-signal-safe functions.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv;
  }
  for (const auto& kv : env) merged[kv.substr(0, kv.find('='))] = kv;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    fprintf(stderr, "simdevice: cannot start %s: fork: %s\n", argv.empty() ? "?" : argv[0].c_str(),
            strerror(e));
    errno = e;
    return -1;
  }
  if (pid > 0) {
    setpgid(pid, pid);  // also in the child: whichever runs first wins
    RegisterGroup(pid);
    return pid;
  }
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // dup2 onto 0/1/2 in an order that cannot clobber a source descriptor.
  int fds[3] = {in, out, err};
  for (int i = 0; i < 3; ++i) {
    if (fds[i] >= 0 && fds[i] < 3) {
      int moved = fcntl(fds[i], F_DUPFD, 3);
      for (int j = 2; j >= i; --j)
        if (fds[j] == fds[i]) fds[j] = moved;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (fds[i] < 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, i);
    } else {
      dup2(fds[i], i);
    }
  }
  syscall(SYS_close_range, 3u, ~0u, 0u);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

Child::Child(pid_t pid) : pid_(pid) {}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    Kill();
    Wait();
  }
}

void Child::Kill() {
  std::lock_guard lock(mu_);
  if (!reaped_ && pid_ > 0) kill(-pid_, SIGKILL);
}

int Child::Wait() {
  if (pid_ <= 0) return kNotRun;
  siginfo_t info{};
  int rc;
  while ((rc = waitid(P_PID, pid_, &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  if (reaped_) return kNotRun;
  if (rc < 0) {
    // The leader cannot be waited for (it is not ours, or was reaped by
    // someone else): its pid may be recycled, so it is never signalled.
    fprintf(stderr, "simdevice: cannot wait for %d: %s\n", int(pid_), strerror(errno));
    reaped_ = true;
    UnregisterGroup(pid_);
    return kNotRun;
  }
  // The leader is a zombie until reaped below, so its group id cannot have
  // been reused: leftovers of the group (background jobs) go with it.
  kill(-pid_, SIGKILL);
  int status = 0;
  while ((rc = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  UnregisterGroup(pid_);
  if (rc < 0) {
    fprintf(stderr, "simdevice: cannot reap %d: %s\n", int(pid_), strerror(errno));
    return kNotRun;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNotRun;
}

void RegisterGroup(pid_t pgid) {
  std::lock_guard lock(g_groups_mu);
  g_groups.insert(pgid);
}

void UnregisterGroup(pid_t pgid) {
  std::lock_guard lock(g_groups_mu);
  g_groups.erase(pgid);
}

void KillAllGroups() {
  std::lock_guard lock(g_groups_mu);
  for (pid_t g : g_groups) kill(-g, SIGKILL);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

Captured RunCapture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return CaptureFrom([&](int out, int err) -> std::shared_ptr<Running> {
    return std::make_shared<Child>(Spawn(argv, env, -1, out, err));
  });
}

Captured CaptureFrom(const std::function<std::shared_ptr<Running>(int out, int err)>& start) {
  Captured c;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) < 0) return c;
  if (pipe2(err, O_CLOEXEC) < 0) {
    close(out[0]);
    close(out[1]);
    return c;
  }
  std::shared_ptr<Running> child = start(out[1], err[1]);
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
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  c.status = child->Wait();
  return c;
}

}  // namespace simdevice
