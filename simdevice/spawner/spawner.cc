// simdevice-spawner: one per phone and user, started once inside the
// device's sandbox; it starts every command of that user there by forking,
// so a command costs a fork and an exec instead of a new sandbox.  The
// commands get the sandbox's isolation and the spawner's user and
// environment, exactly what the sandbox launcher would have given them.
//
// Protocol, on the control socket (standard input, a stream socket):
//   request  u32 length (little endian), with four descriptors attached
//            (stdin, stdout, stderr, a reply socket), then `length` bytes:
//            the argument vector, each argument NUL-terminated.
//   reply    on the request's reply socket: the command's status as a u32
//            (exit code, 128+signal for a killed one) once it ended.  Any
//            byte from the daemon, or its end of the reply socket closing,
//            kills the command's process group.
// The spawner ends when the control socket closes (the daemon is gone) and
// takes every command with it.
//
// Built static and with libc only: the sandbox holds just what mksh needs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr uint32_t kMaxRequest = 2u << 20;
constexpr int kMaxJobs = 256;

struct Job {
  pid_t pid;
  int reply;
  bool killed;
};

Job g_jobs[kMaxJobs];
int g_njobs = 0;

bool ReadFull(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

void SendStatus(int fd, int status) {
  uint32_t s = uint32_t(status);
  unsigned char b[4] = {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)};
  send(fd, b, 4, MSG_NOSIGNAL);
}

void Start(int fds[4], char* args, uint32_t len, const sigset_t* old_mask) {
  // argv from the NUL-terminated words.
  int argc = 0;
  for (uint32_t i = 0; i < len; ++i)
    if (args[i] == '\0') ++argc;
  if (argc == 0 || args[len - 1] != '\0' || g_njobs == kMaxJobs) {
    SendStatus(fds[3], 255);
    for (int i = 0; i < 4; ++i) close(fds[i]);
    return;
  }
  char** argv = static_cast<char**>(calloc(size_t(argc) + 1, sizeof(char*)));
  char* p = args;
  for (int i = 0; i < argc; ++i) {
    argv[i] = p;
    p += strlen(p) + 1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // its own session and process group, which Kill ends
    sigprocmask(SIG_SETMASK, old_mask, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // Onto 0/1/2 without clobbering a source: move them above 2 first.
    int moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) dup2(moved[i], i);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    execvp(argv[0], argv);
    fprintf(stderr, "%s: %s\n", argv[0], strerror(errno));
    _exit(errno == ENOENT ? 127 : 126);
  }
  free(argv);
  for (int i = 0; i < 3; ++i) close(fds[i]);
  if (pid < 0) {
    SendStatus(fds[3], 255);
    close(fds[3]);
    return;
  }
  g_jobs[g_njobs++] = {pid, fds[3], false};
}

// Takes one request off the control socket; false when it is closed.
bool TakeRequest(int control, const sigset_t* old_mask) {
  char lenbuf[4];
  msghdr msg{};
  iovec iov{lenbuf, sizeof lenbuf};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control_buf[CMSG_SPACE(16 * sizeof(int))];
  msg.msg_control = control_buf;
  msg.msg_controllen = sizeof control_buf;
  ssize_t n;
  while ((n = recvmsg(control, &msg, MSG_CMSG_CLOEXEC | MSG_WAITALL)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  int fds[16];
  int nfds = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    int count = int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    for (int i = 0; i < count && nfds < 16; ++i) memcpy(&fds[nfds++], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
  }
  uint32_t len = uint32_t(uint8_t(lenbuf[0])) | uint32_t(uint8_t(lenbuf[1])) << 8 |
                 uint32_t(uint8_t(lenbuf[2])) << 16 | uint32_t(uint8_t(lenbuf[3])) << 24;
  if (n != 4 || nfds != 4 || len == 0 || len > kMaxRequest) {
    // Not the daemon's framing: the channel cannot be trusted any more.
    for (int i = 0; i < nfds; ++i) close(fds[i]);
    return false;
  }
  char* args = static_cast<char*>(malloc(len));
  if (!ReadFull(control, args, len)) {
    free(args);
    for (int i = 0; i < 4; ++i) close(fds[i]);
    return false;
  }
  Start(fds, args, len, old_mask);
  free(args);
  return true;
}

// Reaps what ended: the leader is waited for without reaping, its group
// killed (background jobs go with it), then reaped, so a group is never
// signalled after its leader's pid could be reused.
void Reap() {
  for (int i = 0; i < g_njobs;) {
    siginfo_t info{};
    if (waitid(P_PID, g_jobs[i].pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0 || info.si_pid == 0) {
      ++i;
      continue;
    }
    kill(-g_jobs[i].pid, SIGKILL);
    int status = 0;
    while (waitpid(g_jobs[i].pid, &status, 0) < 0 && errno == EINTR) {
    }
    SendStatus(g_jobs[i].reply, WIFEXITED(status) ? WEXITSTATUS(status)
                                : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255);
    close(g_jobs[i].reply);
    g_jobs[i] = g_jobs[--g_njobs];
  }
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &old_mask);
  int sfd = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) return 1;
  // The control socket arrives as stdin; stdout and stderr are not used.
  int control = fcntl(0, F_DUPFD_CLOEXEC, 10);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  if (null > 2) close(null);
  // Ready: the daemon waits for this byte before its first request.
  if (write(control, "R", 1) != 1) return 1;

  pollfd fds[2 + kMaxJobs];
  for (;;) {
    fds[0] = {control, POLLIN, 0};
    fds[1] = {sfd, POLLIN, 0};
    // A killed job's socket is not watched again (it would stay readable).
    for (int i = 0; i < g_njobs; ++i) fds[2 + i] = {g_jobs[i].killed ? -1 : g_jobs[i].reply, POLLIN, 0};
    int njobs = g_njobs;
    if (poll(fds, nfds_t(2 + njobs), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      signalfd_siginfo si;
      while (read(sfd, &si, sizeof si) > 0) {
      }
      Reap();
    }
    // A byte or a hang-up on a reply socket: the daemon wants it gone.  Its
    // group is killed; the status follows when it is reaped.
    for (int i = 0; i < njobs && i < g_njobs; ++i) {
      if (!fds[2 + i].revents || fds[2 + i].fd != g_jobs[i].reply || g_jobs[i].killed) continue;
      char b[64];
      ssize_t r = recv(g_jobs[i].reply, b, sizeof b, MSG_DONTWAIT);
      if (r >= 0 || (errno != EAGAIN && errno != EINTR)) {
        // Before its setsid() the command has no group of its own (and has
        // started nothing): then the leader alone, still unreaped, goes.
        if (kill(-g_jobs[i].pid, SIGKILL) < 0) kill(g_jobs[i].pid, SIGKILL);
        g_jobs[i].killed = true;
      }
    }
    if (fds[0].revents && !TakeRequest(control, &old_mask)) break;
  }
  for (int i = 0; i < g_njobs; ++i)
    if (kill(-g_jobs[i].pid, SIGKILL) < 0) kill(g_jobs[i].pid, SIGKILL);
  return 0;
}
