// adbdeck: a local web service for inspecting and maintaining an Android
// device over adb.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>

#include "device_bridge/adb_bridge.h"
#include "devices/choice.h"
#include "files/transfer.h"
#include "service/access/lock.h"
#include "service/guard.h"
#include "service/limits.h"
#include "service/log.h"
#include "service/pages.h"
#include "service/routes.h"
#include "service/server.h"

namespace fs = std::filesystem;
using namespace adbdeck;

namespace {

// What the command line sets.
struct Settings {
  std::string host = "127.0.0.1";
  int port = 5005;
  std::string app_dir;
  std::vector<std::string> cors_origins, allowed_hosts;
  uint64_t max_upload = kDefaultMaxUpload;
  bool debug = false;
  std::string lock_password_file;
  std::vector<std::string> adb_server_texts;
};

void add_options(CLI::App& cli, Settings& s) {
  cli.add_option("--host", s.host, "Address to listen on")->capture_default_str();
  cli.add_option("--port", s.port, "Port to listen on")->capture_default_str()->check(CLI::Range(0, 65535));
  cli.add_option("--app-dir", s.app_dir, "Folder holding templates/ and static/ (default: found from the executable)");
  cli.add_option("--cors-origin", s.cors_origins, "Origin granted cross-origin access (repeatable)");
  cli.add_option("--allowed-host", s.allowed_hosts, "Extra name accepted in the Host header (repeatable)");
  cli.add_option("--max-upload", s.max_upload, "Largest file upload, in bytes (suffixes KiB, MiB, GiB)")
      ->transform(CLI::AsSizeValue(false))
      ->capture_default_str();
  cli.add_flag("--debug", s.debug, "More detail in the log");
  // The password itself is never an argument: other users of the host can
  // read a process's command line.
  cli.add_option("--lock-password-file", s.lock_password_file,
                 "File holding the lock page's password (else the environment's " +
                     std::string(kLockPasswordVariable) + ")");
  cli.add_option("--adb-server", s.adb_server_texts,
                 "adb server HOST:PORT whose devices are served (repeatable; default: adb's own "
                 "server, as ADB_SERVER_SOCKET or ANDROID_ADB_SERVER_PORT say)");
}

// Only these servers are ever contacted; a request can only choose among
// the devices they list. None when one is malformed (said on stderr).
std::optional<std::vector<AdbServer>> adb_servers_of(const std::vector<std::string>& texts) {
  std::vector<AdbServer> servers;
  for (const auto& text : texts) {
    auto server = parse_adb_server(text);
    if (!server) {
      std::cerr << "adbdeck: --adb-server " << text << ": expected HOST:PORT (an IPv6 address in brackets)\n";
      return std::nullopt;
    }
    if (std::find(servers.begin(), servers.end(), *server) == servers.end()) servers.push_back(*server);
  }
  return servers;
}

// The lock's password from the environment or the file; none when neither
// sets one. Throws when the file cannot be read.
std::optional<LockPassword> take_lock_password(const std::string& password_file) {
  auto password = load_lock_password(std::getenv(kLockPasswordVariable),
                                     password_file.empty() ? std::nullopt
                                                           : std::optional<std::string>(password_file));
  // adb, and the adb server it may start, must not inherit the password.
  unsetenv(kLockPasswordVariable);
  return password;
}

// Refuses settings that would expose the device; says why on stderr.
bool exposure_refused(const Settings& s, bool password_set) {
  // Anyone who can reach the service controls the phone: beyond this host
  // only with the lock's password guarding every route.
  if (!may_listen_on(s.host, password_set)) {
    std::cerr << "adbdeck: refusing to listen on " << s.host
              << ": it is reachable from other hosts and no lock password is set. Set "
              << kLockPasswordVariable << " or --lock-password-file, or listen on a loopback address.\n";
    return true;
  }
  // A sandboxed frame on any web page sends "Origin: null".
  for (const auto& origin : s.cors_origins) {
    if (origin == "null") {
      std::cerr << "adbdeck: refusing --cors-origin " << origin
                << ": it would grant every web page access to the device. Name the origin.\n";
      return true;
    }
  }
  return false;
}

// The application folder holds templates/ and static/; by default it is the
// nearest folder above the executable that has both.
fs::path find_app_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / "templates") && fs::is_directory(dir / "static")) return dir;
    if (dir == dir.root_path()) break;
  }
  return fs::current_path();
}

// Ctrl-C and SIGTERM are taken by the main thread alone (every other
// thread, and so every adb child's parent, has them blocked), so stopping
// runs in order instead of at a random point. Called before any thread
// starts, so that all of them inherit the mask.
sigset_t block_stop_signals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

// Transfer files an earlier run left behind when it was killed mid-transfer.
void remove_stale_transfers(const fs::path& app, Logger& log) {
  if (size_t stale = remove_stale_download_copies(app / "temp_downloads"))
    log.info("Removed " + std::to_string(stale) + " stale download copies");
  if (size_t stale = remove_stale_upload_staging(fs::temp_directory_path()))
    log.info("Removed " + std::to_string(stale) + " stale upload staging folders");
}

void log_serving(Logger& log, const Settings& s, const Lock& lock, const HttpServer& server,
                 const fs::path& app, uint64_t descriptors) {
  log.info(std::string("Lock: ") + (lock.configured() ? "a password guards every page" : "no password set, the service is open"));
  log.info("Serving on http://" + (s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host) +
           ":" + std::to_string(server.port()) + " (application folder " + app.string() +
           ", descriptor limit " + std::to_string(descriptors) + ")");
}

// Serves until SIGINT or SIGTERM, then stops in order; the exit status.
int serve(const Settings& s, const std::vector<AdbServer>& adb_servers,
          std::optional<LockPassword> password, const fs::path& app, Logger& log) {
  sigset_t stop_signals = block_stop_signals();
  uint64_t descriptors = raise_descriptor_limit();

  AdbBridge bridge;
  Fleet fleet(bridge, adb_servers);
  FleetChooser chooser(fleet, bridge);
  Pages pages(app / "templates");
  // After what its jobs use (the bridge, the fleet, the pages), so that it
  // is destroyed first: its threads are joined before what they use goes.
  JobRegistry jobs;
  Context context{bridge, pages, log, jobs, &chooser};
  remove_stale_transfers(app, log);
  Lock lock(std::move(password));
  RouteTable routes = all_routes(lock, fleet);
  ServerOptions options;
  options.access = {s.host, s.allowed_hosts, s.cors_origins};
  options.static_dir = app / "static";
  options.max_upload = s.max_upload;
  options.session_check = lock_session_check(lock);
  HttpServer server(options, routes, context);
  try {
    server.start(s.host, s.port);
  } catch (const std::exception& e) {
    std::cerr << "adbdeck: " << e.what() << "\n";
    return 1;
  }
  log_serving(log, s, lock, server, app, descriptors);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  log.info("Stopping (signal " + std::to_string(signal_number) + ")");
  // New connections first, then the device commands: a closed bridge ends
  // the commands still running and any a handler starts afterwards, so the
  // handlers still running finish at once with failed commands. Long jobs
  // are cancelled and joined before the server's handler threads are, and
  // server.stop() breaks off the upload bodies still arriving.
  server.stop_accepting();
  bridge.close();
  jobs.close();
  server.stop();
  return 0;
}

}  // namespace

namespace {

// The heap's settings, before any thread starts. glibc gives each thread
// that allocates while another holds the heap an arena of its own (up to
// eight per core), and an arena keeps what it once held: every handler
// thread that built a big answer kept tens of megabytes. Two arenas are
// plenty for threads that mostly wait on adb. A fixed mmap threshold keeps
// big blocks (an answer's text, a listing's output) in mappings of their
// own, returned to the system when freed; left dynamic, the threshold
// climbs after the first such block and later ones stay in the heap.
void bound_heap() {
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  bound_heap();
  CLI::App cli{"adbdeck: inspect, audit and maintain an Android device over adb"};
  Settings settings;
  add_options(cli, settings);
  CLI11_PARSE(cli, argc, argv);

  auto adb_servers = adb_servers_of(settings.adb_server_texts);
  if (!adb_servers) return 2;

  Logger log("adbdeck", settings.debug ? LogLevel::kDebug : LogLevel::kInfo, std::cerr);

  std::optional<LockPassword> password;
  try {
    password = take_lock_password(settings.lock_password_file);
  } catch (const std::exception& e) {
    std::cerr << "adbdeck: " << e.what() << "\n";
    return 2;
  }
  if (exposure_refused(settings, password.has_value())) return 2;

  fs::path app = settings.app_dir.empty() ? find_app_dir() : fs::path(settings.app_dir);
  if (!fs::is_directory(app / "templates")) {
    std::cerr << "adbdeck: no templates/ folder in " << app << " (use --app-dir)\n";
    return 2;
  }
  return serve(settings, *adb_servers, std::move(password), app, log);
}
