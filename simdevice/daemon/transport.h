// The adb transport seen from the device: one Connection per TCP client (the
// adb server), multiplexing Streams, each with adb's one-WRTE-in-flight flow
// control in both directions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace simdevice {

class Connection;

class Stream {
 public:
  Stream(std::shared_ptr<Connection> conn, uint32_t local_id, uint32_t remote_id);

  // Sends data to the host in WRTE packets, waiting for each OKAY. False once
  // the stream is closed.
  bool Write(std::string_view data);
  // The next WRTE payload from the host, acknowledged as it is taken (so a
  // slow consumer slows the host down); nullopt once closed.
  std::optional<std::string> Read();
  // Confirms the OPEN; a service calls it before its first Write.
  void Accept();
  // Closes from the device side (sends CLSE once).
  void Close();
  // Sleeps up to `seconds`; true if the stream closed meanwhile.
  bool WaitClosedFor(double seconds);
  bool closed();
  // Called once when the host closes the stream or the connection drops.
  void SetOnRemoteClose(std::function<void()> fn);

  // Called by the connection's reader.
  void OnOkay();
  void OnWrite(std::string data);
  void OnRemoteClose();

  uint32_t local_id() const { return local_id_; }

 private:
  std::shared_ptr<Connection> conn_;
  uint32_t local_id_, remote_id_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool okay_pending_ = false;
  std::deque<std::string> inbox_;
  std::function<void()> on_remote_close_;
  std::mutex write_mu_;
};

struct DeviceConfig;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using ServiceHandler = std::function<bool(std::shared_ptr<Stream>, std::string_view service)>;
  enum class Fault { kNone, kUnauthorized, kOffline };

  Connection(int fd, std::string banner, Fault fault, ServiceHandler handler);
  ~Connection();
  // Reads and dispatches messages until the peer goes away.
  void Run();
  void Send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload);
  uint32_t max_payload() const { return max_payload_.load(); }
  void RemoveStream(uint32_t local_id);

 private:
  bool ReadExact(char* buf, size_t n);
  void SendAuthToken();

  int fd_;
  std::string banner_;
  Fault fault_;
  ServiceHandler handler_;
  std::mutex write_mu_;
  bool dead_ = false;
  bool online_ = false;
  // Set by the reader on CNXN, read by every stream's writer.
  std::atomic<uint32_t> max_payload_{4096};
  std::mutex streams_mu_;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
  uint32_t next_id_ = 1;
};

}  // namespace simdevice
