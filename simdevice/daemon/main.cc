// simdevice: a simulated Android phone's adb daemon. The real adb server
// connects to it over TCP (`adb connect 127.0.0.1:PORT`) exactly as to a
// phone in TCP/IP mode; every command runs in the device's sandbox through
// the launcher (device-exec).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "process.h"
#include "protocol.h"
#include "services.h"
#include "transport.h"

namespace fs = std::filesystem;
using namespace simdevice;

namespace {

constexpr uid_t kShellUid = 2000;

// Ends every process the daemon started (each sandbox, and so every command
// in it) and removes the su socket.
[[noreturn]] void Shutdown(adbdeck::ChildTracker& children, const std::string& su_socket, int code) {
  children.close();
  if (!su_socket.empty()) unlink(su_socket.c_str());
  _exit(code);
}

int ListenTcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 64) < 0) {
    perror("simdevice: listen");
    return -1;
  }
  return fd;
}

// The su socket lives in the phone's private state folder and only the
// sandbox's users may connect: owner-only (the shell user's host uid when
// the daemon runs as root, with root's group for the namespaced test
// launcher), and the daemon checks every peer's credentials too.
int ListenUnix(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    std::cerr << "simdevice: su socket path too long: " << path << "\n";
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 16) < 0) {
    perror("simdevice: su socket");
    return -1;
  }
  if (getuid() == 0) {
    if (chown(path.c_str(), kShellUid, 0) < 0 || chmod(path.c_str(), 0660) < 0) {
      perror("simdevice: su socket permissions");
      return -1;
    }
  } else if (chmod(path.c_str(), 0600) < 0) {
    perror("simdevice: su socket permissions");
    return -1;
  }
  return fd;
}

std::map<std::string, std::string> ReadConf(const fs::path& file_path) {
  std::ifstream file(file_path);
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  return ParseDeviceConf(text.str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated Android device: adb daemon over TCP"};
  int port = 0;
  std::string root, profile, record, fault = "none", launcher, su_socket, su_bin;
  std::vector<std::string> slow, pace;
  app.add_option("--port", port, "TCP port on 127.0.0.1 (0: pick a free one)");
  app.add_option("--root", root, "The assembled device tree")->required();
  app.add_option("--profile", profile, "Profile folder (device.conf)")->required();
  app.add_option("--record", record, "Append a JSON line per request to this file");
  app.add_option("--fault", fault, "Simulated fault")
      ->check(CLI::IsMember({"none", "unauthorized", "offline"}));
  app.add_option("--slow", slow, "REGEX=SECONDS: matching shell commands wait first");
  app.add_option("--pace", pace,
                 "REGEX=SECONDS: matching shell commands' output comes a line at a time, SECONDS apart");
  double link_mib = 0;
  app.add_option("--link-rate", link_mib, "MiB/s: file transfers move no faster, as over USB (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--exec", launcher, "Sandbox launcher (default: device-exec of the profile's tree)");
  app.add_option("--su-socket", su_socket, "Unix socket for the su client");
  app.add_option("--su-bin", su_bin, "The su client binary (default: beside this program)");
  std::string spawner_bin;
  app.add_option("--spawner", spawner_bin,
                 "Spawner run inside a long-lived sandbox per user (default: beside this program; "
                 "'none': a new sandbox per command)");
  CLI11_PARSE(app, argc, argv);

  if (!fs::exists(fs::path(profile) / "device.conf")) {
    std::cerr << "simdevice: cannot read " << (fs::path(profile) / "device.conf") << "\n";
    return 2;
  }
  // The profile as build-root.sh resolved it (inheritance, merged keys) is
  // in the tree, so the banner and the tree never disagree.  A tree built
  // by something else (a test double) has none: then the profile's own
  // device.conf, without inheritance.
  fs::path merged = fs::path(root) / ".simdevice" / "device.conf";
  auto conf = ReadConf(fs::exists(merged) ? merged : fs::path(profile) / "device.conf");

  DeviceConfig config;
  config.root = fs::absolute(root).string();
  config.rooted = conf["rooted"] == "1";
  config.adbd_root = conf["adbd_root"] == "1";
  // Profiles live in simdevice/profiles/NAME/, the launcher in simdevice/.
  config.launcher = launcher.empty()
                        ? fs::absolute(fs::path(profile) / ".." / ".." / "device-exec").lexically_normal().string()
                        : fs::absolute(launcher).string();
  if (access(config.launcher.c_str(), X_OK) != 0) {
    std::cerr << "simdevice: launcher not executable: " << config.launcher << "\n";
    return 2;
  }
  if (su_bin.empty()) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) su_bin = (self.parent_path() / "simdevice-su").string();
  }
  config.su_bin = su_bin;
  if (spawner_bin.empty()) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::exists(self.parent_path() / "simdevice-spawner"))
      spawner_bin = (self.parent_path() / "simdevice-spawner").string();
  }
  config.spawner_bin = spawner_bin == "none" ? "" : spawner_bin;
  // Default: beside the tree's own data, out of the device's view.
  config.su_socket = su_socket.empty()
                         ? (fs::absolute(root) / ".simdevice" / "su.sock").string()
                         : su_socket;
  config.su_peer_uids = {unsigned(getuid()), unsigned(kShellUid)};
  if (su_socket.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(config.su_socket).parent_path(), ec);
  }
  auto add_rules = [](const char* option, const std::vector<std::string>& rules,
                      std::vector<SlowRule>& into) {
    for (const auto& rule : rules) {
      auto eq = rule.rfind('=');
      try {
        if (eq == std::string::npos) throw std::invalid_argument("missing =");
        into.push_back({std::regex(rule.substr(0, eq)), std::stod(rule.substr(eq + 1))});
      } catch (const std::exception& e) {
        std::cerr << "simdevice: bad " << option << " " << rule << ": " << e.what() << "\n";
        return false;
      }
    }
    return true;
  };
  config.link_bytes_per_second = link_mib * 1024 * 1024;
  if (!add_rules("--slow", slow, config.slow) || !add_rules("--pace", pace, config.pace)) return 2;

  // Signals are handled by one thread; every other thread has them blocked
  // (children start with an empty mask).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int listen_fd = ListenTcp(port);
  if (listen_fd < 0) return 1;
  int su_fd = ListenUnix(config.su_socket);
  if (su_fd < 0) return 1;
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &len);
  std::cout << "PORT " << ntohs(bound.sin_port) << std::endl;

  // main never returns (it ends in Shutdown), so the threads may hold
  // references to its locals.
  adbdeck::ChildTracker children;
  std::thread([stop_signals, &children, su_path = config.su_socket] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    Shutdown(children, su_path, 0);
  }).detach();

  Recorder recorder(record);
  Services services(config, &recorder, &children);
  std::thread([&services, su_fd] { services.ServeSu(su_fd); }).detach();

  Connection::Fault conn_fault = fault == "unauthorized" ? Connection::Fault::kUnauthorized
                                 : fault == "offline"    ? Connection::Fault::kOffline
                                                         : Connection::Fault::kNone;
  std::string banner = BuildBanner(conf);
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      perror("simdevice: accept");
      Shutdown(children, config.su_socket, 1);
    }
    // Small request/acknowledge packets: without this, Nagle and delayed ACKs
    // add tens of milliseconds to every command.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_shared<Connection>(
        fd, banner, conn_fault,
        [&services](std::shared_ptr<Stream> s, std::string_view service) {
          return services.Open(std::move(s), service);
        });
    std::thread([conn] { conn->Run(); }).detach();
  }
}
