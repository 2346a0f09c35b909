// adbdeck: a local web service for inspecting and maintaining an Android
// device over adb.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"adbdeck: inspect, audit and maintain an Android device over adb"};
  std::string host = "127.0.0.1";
  int port = 5005;
  std::string app_dir;
  std::vector<std::string> cors_origins, allowed_hosts;
  uint64_t max_upload = kDefaultMaxUpload;
  bool debug = false;
  std::string lock_password_file;
  std::vector<std::string> adb_server_texts;
  cli.add_option("--host", host, "Address to listen on")->capture_default_str();
  cli.add_option("--port", port, "Port to listen on")->capture_default_str()->check(CLI::Range(0, 65535));
  cli.add_option("--app-dir", app_dir, "Folder holding templates/ and static/ (default: found from the executable)");
  cli.add_option("--cors-origin", cors_origins, "Origin granted cross-origin access (repeatable)");
  cli.add_option("--allowed-host", allowed_hosts, "Extra name accepted in the Host header (repeatable)");
  cli.add_option("--max-upload", max_upload, "Largest file upload, in bytes (suffixes KiB, MiB, GiB)")
      ->transform(CLI::AsSizeValue(false))
      ->capture_default_str();
  cli.add_flag("--debug", debug, "More detail in the log");
  // The password itself is never an argument: other users of the host can
  // read a process's command line.
  cli.add_option("--lock-password-file", lock_password_file,
                 "File holding the lock page's password (else the environment's " +
                     std::string(kLockPasswordVariable) + ")");
  cli.add_option("--adb-server", adb_server_texts,
                 "adb server HOST:PORT whose devices are served (repeatable; default: adb's own "
                 "server, as ADB_SERVER_SOCKET or ANDROID_ADB_SERVER_PORT say)");
  CLI11_PARSE(cli, argc, argv);

  // Only these servers are ever contacted; a request can only choose among
  // the devices they list.
  std::vector<AdbServer> adb_servers;
  for (const auto& text : adb_server_texts) {
    auto server = parse_adb_server(text);
    if (!server) {
      std::cerr << "adbdeck: --adb-server " << text << ": expected HOST:PORT (an IPv6 address in brackets)\n";
      return 2;
    }
    if (std::find(adb_servers.begin(), adb_servers.end(), *server) == adb_servers.end())
      adb_servers.push_back(*server);
  }

  Logger log("adbdeck", debug ? LogLevel::kDebug : LogLevel::kInfo, std::cerr);

  std::optional<LockPassword> password;
  try {
    password = load_lock_password(std::getenv(kLockPasswordVariable),
                                  lock_password_file.empty() ? std::nullopt
                                                             : std::optional<std::string>(lock_password_file));
  } catch (const std::exception& e) {
    std::cerr << "adbdeck: " << e.what() << "\n";
    return 2;
  }
  // adb, and the adb server it may start, must not inherit the password.
  unsetenv(kLockPasswordVariable);

  // Anyone who can reach the service controls the phone: beyond this host
  // only with the lock's password guarding every route.
  if (!may_listen_on(host, password.has_value())) {
    std::cerr << "adbdeck: refusing to listen on " << host
              << ": it is reachable from other hosts and no lock password is set. Set "
              << kLockPasswordVariable << " or --lock-password-file, or listen on a loopback address.\n";
    return 2;
  }
  // A sandboxed frame on any web page sends "Origin: null".
  for (const auto& origin : cors_origins) {
    if (origin == "null") {
      std::cerr << "adbdeck: refusing --cors-origin " << origin
                << ": it would grant every web page access to the device. Name the origin.\n";
      return 2;
    }
  }

  fs::path app = app_dir.empty() ? find_app_dir() : fs::path(app_dir);
  if (!fs::is_directory(app / "templates")) {
    std::cerr << "adbdeck: no templates/ folder in " << app << " (use --app-dir)\n";
    return 2;
  }

  // Ctrl-C and SIGTERM are taken by the main thread alone (every other
  // thread, and so every adb child's parent, has them blocked), so stopping
  // runs in order below instead of at a random point.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  uint64_t descriptors = raise_descriptor_limit();

  AdbBridge bridge;
  Fleet fleet(bridge, adb_servers);
  FleetChooser chooser(fleet, bridge);
  Pages pages(app / "templates");
  // After what its jobs use (the bridge, the fleet, the pages), so that it
  // is destroyed first: its threads are joined before what they use goes.
  JobRegistry jobs;
  Context context{bridge, pages, log, jobs, &chooser};
  // Download copies an earlier run left behind (a crash mid-transfer).
  if (size_t stale = remove_stale_download_copies(app / "temp_downloads"))
    log.info("Removed " + std::to_string(stale) + " stale download copies");
  // And upload staging folders that a killed run left in the temporary folder.
  if (size_t stale = remove_stale_upload_staging(fs::temp_directory_path()))
    log.info("Removed " + std::to_string(stale) + " stale upload staging folders");
  Lock lock(std::move(password));
  RouteTable routes = all_routes(app, lock, fleet);
  ServerOptions options;
  options.access = {host, allowed_hosts, cors_origins};
  options.static_dir = app / "static";
  options.max_upload = max_upload;
  options.session_check = lock_session_check(lock);
  HttpServer server(options, routes, context);
  try {
    server.start(host, port);
  } catch (const std::exception& e) {
    std::cerr << "adbdeck: " << e.what() << "\n";
    return 1;
  }
  log.info(std::string("Lock: ") + (lock.configured() ? "a password guards every page" : "no password set, the service is open"));
  log.info("Serving on http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
           ":" + std::to_string(server.port()) + " (application folder " + app.string() +
           ", descriptor limit " + std::to_string(descriptors) + ")");

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  log.info("Stopping (signal " + std::to_string(signal_number) + ")");
  // New connections first, then the device commands: a closed bridge ends
  // the commands still running and any a handler starts afterwards, so the
  // handlers still running finish at once with failed commands. Long jobs
  // are cancelled and joined before the server's handler threads are.
  server.stop_accepting();
  bridge.close();
  jobs.close();
  server.stop();
  return 0;
}
