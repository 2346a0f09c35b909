// su for the simulated rooted phone. The sandbox runs everything as the
// shell user and cannot escalate, so su asks the daemon (over the socket the
// launcher binds at /dev/socket/simsu) to run the command as root with su's
// own stdin/stdout/stderr, then exits with the command's status.
//
// It speaks the grammar of the su the profile names (su_kind in the
// device's device.conf):
//   aosp    the su of userdebug/eng builds (system/extras/su):
//           su [WHO [COMMAND...]], WHO a comma-separated uid,gid,groups list
//           of names or numbers; the command is run as given, no shell in
//           between; anything else as WHO ("-c") is "invalid uid/gid".
//   magisk  a root manager's su (the default): options anywhere,
//           -c COMMAND joined with every argument after it, -v/-V the
//           version; root_prompt=deny in device.conf models the manager's
//           prompt refused or unanswered: "Permission denied", status 13.
// Built static and with libc only: the sandbox holds just what mksh needs.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kConf = "/system/etc/simdevice/device.conf";
constexpr int kShellUid = 2000;

const char* SocketPath() {
  const char* env = getenv("SIMDEVICE_SU_SOCKET_INSIDE");
  return env && *env ? env : "/dev/socket/simsu";
}

// The value of KEY in the device's device.conf, or DEFAULT.
void ConfValue(const char* key, char* out, size_t size, const char* fallback) {
  snprintf(out, size, "%s", fallback);
  FILE* f = fopen(kConf, "r");
  if (!f) return;
  char line[512];
  size_t klen = strlen(key);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, key, klen) || line[klen] != '=') continue;
    char* v = line + klen + 1;
    v[strcspn(v, "\r\n")] = '\0';
    snprintf(out, size, "%s", v);
  }
  fclose(f);
}

// A growing command line.
struct Text {
  char* data = nullptr;
  size_t used = 0, cap = 0;
  void Reserve(size_t more) {
    if (used + more + 1 <= cap) return;
    cap = (used + more + 1) * 2;
    data = static_cast<char*>(realloc(data, cap));
  }
  void Add(const char* s) {
    size_t n = strlen(s);
    Reserve(n);
    memcpy(data + used, s, n);
    used += n;
    data[used] = '\0';
  }
};

// Appends one argument as a single shell word: bare when it holds only
// characters no shell treats specially, else in single quotes.
void AddWord(Text& t, const char* arg) {
  if (t.used) t.Add(" ");
  bool plain = *arg != '\0';
  for (const char* p = arg; *p && plain; ++p)
    plain = strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:=,+@%", *p);
  if (plain) return t.Add(arg);
  t.Reserve(4 * strlen(arg) + 2);
  t.Add("'");
  for (const char* p = arg; *p; ++p) {
    char one[2] = {*p, '\0'};
    t.Add(*p == '\'' ? "'\\''" : one);
  }
  t.Add("'");
}

// Runs COMMAND ("" for a shell reading stdin) as root through the daemon.
int RunAsRoot(const char* command) {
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

// A user as su takes it: a name of the device's passwd or a number; -1 if
// neither.
long UserId(const char* who) {
  if (!strcmp(who, "root")) return 0;
  if (!strcmp(who, "shell")) return kShellUid;
  if (FILE* f = fopen("/system/etc/passwd", "r")) {
    char line[512];
    size_t n = strlen(who);
    while (fgets(line, sizeof line, f)) {
      if (!strncmp(line, who, n) && line[n] == ':') {
        const char* p = strchr(line + n + 1, ':');
        fclose(f);
        return p ? strtol(p + 1, nullptr, 10) : -1;
      }
    }
    fclose(f);
  }
  char* end;
  errno = 0;
  long id = strtol(who, &end, 10);
  if (errno || end == who || *end || id < 0) return -1;
  return id;
}

// The sandbox can become root (through the daemon) or stay the shell user;
// no other uid is reachable.
int RunAs(long uid, const char* command, char** argv_to_exec) {
  if (uid == 0) return RunAsRoot(command);
  if (uid == kShellUid && getuid() == uid) {
    if (argv_to_exec && *argv_to_exec) {
      execvp(argv_to_exec[0], argv_to_exec);
      fprintf(stderr, "su: failed to exec %s: %s\n", argv_to_exec[0], strerror(errno));
      return 1;
    }
    if (*command) execl("/system/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    else execl("/system/bin/sh", "sh", static_cast<char*>(nullptr));
    return 1;
  }
  fprintf(stderr, "su: setuid failed: %s\n", strerror(EPERM));
  return 1;
}

int Aosp(int argc, char** argv) {
  if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    fprintf(stderr,
            "usage: su [WHO [COMMAND...]]\n"
            "\n"
            "Switch to WHO (default 'root') and run the given COMMAND (default sh).\n"
            "\n"
            "WHO is a comma-separated list of user, group, and supplementary groups\n"
            "in that order.\n"
            "\n");
    return 0;
  }
  long uid = 0;
  if (argc > 1) {
    // WHO: uid[,gid[,group...]]; each part a name or a number.
    char who[256];
    snprintf(who, sizeof who, "%s", argv[1]);
    bool first = true;
    for (char* save = nullptr, *tok = strtok_r(who, ",", &save); tok;
         tok = strtok_r(nullptr, ",", &save)) {
      long id = UserId(tok);
      if (id < 0) {
        fprintf(stderr, "su: invalid uid/gid '%s'\n", tok);
        return 1;
      }
      if (first) uid = id;
      first = false;
    }
    if (first) {
      fprintf(stderr, "su: invalid uid/gid '%s'\n", argv[1]);
      return 1;
    }
  }
  // The command runs as given (execvp): each argument stays one word.
  Text command;
  for (int i = 2; i < argc; ++i) AddWord(command, argv[i]);
  return RunAs(uid, command.data ? command.data : "", argc > 2 ? argv + 2 : nullptr);
}

int MagiskUsage(int status) {
  FILE* out = status == 0 ? stdout : stderr;
  fprintf(out,
          "MagiskSU\n\n"
          "Usage: su [options] [-] [user [argument...]]\n\n"
          "Options:\n"
          "  -c, --command COMMAND         Pass COMMAND to the invoked shell\n"
          "  -h, --help                    Display this help message and exit\n"
          "  -, -l, --login                Pretend the shell to be a login shell\n"
          "  -m, -p,\n"
          "  --preserve-environment        Preserve the entire environment\n"
          "  -v, --version                 Display version number and exit\n"
          "  -V                            Display version code and exit\n"
          "  -mm, -M,\n"
          "  --mount-master                Force run in the global mount namespace\n\n");
  return status;
}

int Magisk(int argc, char** argv) {
  Text command;
  bool have_command = false;
  const char* user = nullptr;
  Text rest;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "-c") || !strcmp(a, "--command") || !strncmp(a, "--command=", 10) ||
        (!strncmp(a, "-c", 2) && a[2])) {
      // The command and every argument after it, joined by blanks.
      const char* first = nullptr;
      if (!strncmp(a, "--command=", 10)) first = a + 10;
      else if (a[1] == 'c' && a[2]) first = a + 2;
      else if (i + 1 < argc) first = argv[++i];
      else {
        fprintf(stderr, "su: option requires an argument -- 'c'\n");
        return MagiskUsage(2);
      }
      command.Add(first);
      for (++i; i < argc; ++i) {
        command.Add(" ");
        command.Add(argv[i]);
      }
      have_command = true;
      break;
    } else if (!strcmp(a, "-v") || !strcmp(a, "--version")) {
      puts("27.0:MAGISKSU");
      return 0;
    } else if (!strcmp(a, "-V")) {
      puts("27000");
      return 0;
    } else if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
      return MagiskUsage(0);
    } else if (!strcmp(a, "-") || !strcmp(a, "-l") || !strcmp(a, "--login") ||
               !strcmp(a, "-m") || !strcmp(a, "-p") || !strcmp(a, "-mm") || !strcmp(a, "-M") ||
               !strcmp(a, "--mount-master") || !strcmp(a, "--preserve-environment")) {
      // Session options: nothing to do in the sandbox.
    } else if (!strcmp(a, "-s") || !strcmp(a, "--shell") || !strcmp(a, "-Z") ||
               !strcmp(a, "--context") || !strcmp(a, "-t") || !strcmp(a, "--target") ||
               !strcmp(a, "-g") || !strcmp(a, "--group") || !strcmp(a, "-G") ||
               !strcmp(a, "--supp-group")) {
      if (++i >= argc) return MagiskUsage(2);
    } else if (a[0] == '-' && a[1]) {
      fprintf(stderr, "su: invalid option -- '%s'\n", a + 1);
      return MagiskUsage(2);
    } else if (!user) {
      user = a;
    } else {
      // After the user, the words are the command (su 0 CMD ARGS...).
      for (; i < argc; ++i) AddWord(rest, argv[i]);
      break;
    }
  }
  long uid = 0;
  if (user) {
    uid = UserId(user);
    if (uid < 0) {
      fprintf(stderr, "su: invalid uid/gid '%s'\n", user);
      return 1;
    }
  }
  char prompt[32];
  ConfValue("root_prompt", prompt, sizeof prompt, "allow");
  if (!strcmp(prompt, "deny")) {
    // The manager's answer when the prompt on the phone is refused or
    // times out: EACCES, its message and its number as the status.
    fprintf(stderr, "%s\n", strerror(EACCES));
    return EACCES;
  }
  const char* line = have_command ? command.data : (rest.data ? rest.data : "");
  return RunAs(uid, line ? line : "", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  char kind[32];
  ConfValue("su_kind", kind, sizeof kind, "magisk");
  return strcmp(kind, "aosp") ? Magisk(argc, argv) : Aosp(argc, argv);
}
