// The server's inside, shared by its two halves: server.cc (start, stop,
// housekeeping) and request_flow.cc (one request from headers to answer).
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "service/exchange.h"
#include "service/server.h"
#include "service/work_pool.h"

namespace adbdeck {

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  Clock::time_point waiting_since;  // start of the wait for the next request's headers
  bool in_request = false;          // headers read, the request is being served
  Clock::time_point linger_until{};  // set: answered mid-body, closes then
  bool cut = false;
};

struct HttpServer::Impl {
  // Options with the descriptor shares filled in.
  Impl(ServerOptions o, const RouteTable& r, Context& c);

  ServerOptions options;
  const RouteTable& routes;
  Context& ctx;
  WorkPool pool;
  WorkPool upload_pool;  // handlers of streamed bodies, apart from the rest
  MHD_Daemon* daemon = nullptr;
  int port = 0;
  bool quiesced = false;
  std::atomic<int> suspended{0};

  // Streamed bodies still being read, so stopping can break them off.
  std::mutex bodies_mutex;
  std::map<Exchange*, std::weak_ptr<Exchange>> bodies;
  bool bodies_closed = false;

  std::mutex connections_mutex;
  std::set<Connection*> connections;

  std::thread housekeeper;
  std::mutex housekeeping_mutex;
  std::condition_variable housekeeping_wake;
  bool housekeeping_stop = false;

  // --- the connection loop's callbacks ---
  MHD_Result on_request(Exchange& ex, MHD_Connection* c, const char* method, const char* data,
                        size_t* size);
  MHD_Result begin(Exchange& ex, MHD_Connection* c, const char* method);
  MHD_Result receive(Exchange& ex, const char* data, size_t* size);
  MHD_Result body_complete(Exchange& ex);
  MHD_Result answer(Exchange& ex, Response res);
  MHD_Result refuse_mid_body(Exchange& ex, size_t* size, Response res);
  void finish_headers(const Exchange& ex, Response& res);
  MHD_Result wait_for_handler(Exchange& ex);
  bool submit(const std::shared_ptr<Exchange>& ex);
  bool track_body(Exchange& ex);  // false once stopping
  void untrack_body(Exchange& ex);
  void abort_bodies(const std::string& why);
  void run(const std::shared_ptr<Exchange>& ex, bool admitted);
  void resume(Exchange& ex);  // with ex.mutex held
  Response not_found(const Request& req);
  void mark_request(MHD_Connection* c, bool in_request);
  void mark_lingering(MHD_Connection* c, Clock::time_point until);
  void housekeeping();
};

}  // namespace adbdeck
