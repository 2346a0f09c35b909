// su for the simulated rooted phone. The sandbox runs everything as the
// shell user and cannot escalate, so su asks the daemon (over the socket the
// launcher binds at /dev/socket/simsu) to run the command as root with su's
// own stdin/stdout/stderr, then exits with the command's status.
//
// Accepted forms, as Android's su and the common root managers take them:
//   su -c "CMD"   su 0 CMD...   su root CMD...   su [0|root] -c CMD   su
// Built static and with libc only: the sandbox holds just what mksh needs.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* SocketPath() {
  const char* env = getenv("SIMDEVICE_SU_SOCKET_INSIDE");
  return env && *env ? env : "/dev/socket/simsu";
}

// Appends one argument quoted as a single shell word.
void AppendQuoted(char*& out, size_t& used, size_t& cap, const char* arg) {
  size_t need = used + 4 * strlen(arg) + 4;
  if (need > cap) {
    cap = need * 2;
    out = static_cast<char*>(realloc(out, cap));
  }
  if (used) out[used++] = ' ';
  out[used++] = '\'';
  for (const char* p = arg; *p; ++p) {
    if (*p == '\'') {
      memcpy(out + used, "'\\''", 4);
      used += 4;
    } else {
      out[used++] = *p;
    }
  }
  out[used++] = '\'';
  out[used] = '\0';
}

int Usage() {
  fprintf(stderr, "usage: su [WHO] [-c COMMAND | COMMAND...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = nullptr;
  int i = 1;
  bool who_seen = false;
  char* joined = nullptr;
  size_t used = 0, cap = 0;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "-c") || !strcmp(a, "--command")) {
      if (i + 1 >= argc) return Usage();
      command = argv[++i];
    } else if (!strncmp(a, "--command=", 10)) {
      command = a + 10;
    } else if (!strcmp(a, "-") || !strcmp(a, "-l") || !strcmp(a, "--login") ||
               !strcmp(a, "-m") || !strcmp(a, "-p") || !strcmp(a, "-mm") ||
               !strcmp(a, "-M") || !strcmp(a, "--mount-master") ||
               !strcmp(a, "--preserve-environment")) {
      // Session options of root managers: nothing to do in the sandbox.
    } else if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
      return Usage();
    } else if (!strcmp(a, "-v") || !strcmp(a, "--version")) {
      puts("simsu");
      return 0;
    } else if (!who_seen && !command) {
      who_seen = true;
      if (strcmp(a, "0") && strcmp(a, "root")) {
        fprintf(stderr, "su: unknown user %s\n", a);
        return 1;
      }
    } else {
      // The rest is a command and its arguments (su 0 CMD ARGS...).
      for (; i < argc; ++i) AppendQuoted(joined, used, cap, argv[i]);
      break;
    }
  }
  if (!command) command = joined ? joined : "";

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, SocketPath(), sizeof addr.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    perror("su: cannot reach the root service");
    return 1;
  }
  uint32_t len = uint32_t(strlen(command));
  char lenbuf[4] = {char(len & 0xff), char((len >> 8) & 0xff), char((len >> 16) & 0xff),
                    char(len >> 24)};
  int fds[3] = {0, 1, 2};
  iovec iov{lenbuf, sizeof lenbuf};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof fds);
  memcpy(CMSG_DATA(c), fds, sizeof fds);
  if (sendmsg(fd, &msg, MSG_NOSIGNAL) != 4) {
    perror("su: send");
    return 1;
  }
  for (size_t sent = 0; sent < len;) {
    ssize_t n = send(fd, command + sent, len - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      perror("su: send");
      return 1;
    }
    sent += size_t(n);
  }
  unsigned char reply[4];
  size_t got = 0;
  while (got < 4) {
    ssize_t n = recv(fd, reply + got, 4 - got, 0);
    if (n <= 0) return 1;
    got += size_t(n);
  }
  int status = reply[0] | reply[1] << 8 | reply[2] << 16 | reply[3] << 24;
  return status & 0xff;
}
