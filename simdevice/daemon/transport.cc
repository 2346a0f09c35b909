/*
 * Runs the device end of an adb connection. Connection::Run reads packets in a loop, answers the
 * handshake itself and passes later packets to the Stream whose local id they name. Stream::Write
 * and Read sleep until that loop delivers an OKAY, data or a close, so a service must not wait in
 * them on the thread that runs Run. Outgoing packets from all threads meet in Connection::Send.
 * Stream and Connection hold each other by shared_ptr; RemoveStream, or the end of Run, breaks the
 * cycle.
 */
#include "transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/random_token.h"
#include "process.h"
#include "protocol.h"

namespace simdevice {

Stream::Stream(std::shared_ptr<Connection> conn, uint32_t local_id, uint32_t remote_id)
    : conn_(std::move(conn)), local_id_(local_id), remote_id_(remote_id) {}

bool Stream::Write(std::string_view data) {
  // Held for the whole call, so two writers cannot mix their pieces and one okay_pending_ flag is
  // enough.
  std::lock_guard wlock(write_mu_);
  size_t chunk = conn_->max_payload();
  // With a chunk of 4096, 10000 bytes go out as 4096, 4096 and 1808. Testing at the end means that
  // empty data still sends one empty packet.
  do {
    std::string_view piece = data.substr(0, chunk);
    data.remove_prefix(piece.size());
    {
      std::unique_lock lock(mu_);
      if (closed_) return false;
      // Set before the send, because the OKAY may arrive on the reader's thread before Send
      // returns. Set afterwards, it would erase that answer and the wait would not end.
      okay_pending_ = true;
    }
    conn_->Send(kCmdWrte, local_id_, remote_id_, piece);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !okay_pending_ || closed_; });
    if (closed_) return false;
  } while (!data.empty());
  return true;
}

std::optional<std::string> Stream::Read() {
  std::string data;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !inbox_.empty() || closed_; });
    // The inbox is checked before closed_, so data queued ahead of a close is still handed out,
    // and nullopt comes after the last piece.
    if (inbox_.empty()) return std::nullopt;
    data = std::move(inbox_.front());
    inbox_.pop_front();
    if (closed_) return data;
  }
  // Sent after mu_ is released, so a slow socket does not hold up the reader in OnOkay or OnWrite.
  conn_->Send(kCmdOkay, local_id_, remote_id_, {});
  return data;
}

void Stream::Accept() { conn_->Send(kCmdOkay, local_id_, remote_id_, {}); }

void Stream::Close() {
  {
    std::lock_guard lock(mu_);
    // Whichever side closes first wins: a stream the host has closed sends no CLSE, and a second
    // Close does nothing.
    if (closed_) return;
    closed_ = true;
  }
  cv_.notify_all();
  conn_->Send(kCmdClse, local_id_, remote_id_, {});
  conn_->RemoveStream(local_id_);
}

bool Stream::WaitClosedFor(double seconds) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return closed_; });
}

bool Stream::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

void Stream::SetOnRemoteClose(std::function<void()> fn) {
  bool already;
  {
    std::lock_guard lock(mu_);
    // closed_ is read and the callback stored under one lock. A close that comes later finds fn in
    // OnRemoteClose; one that came earlier is seen here and fn runs at once, also after a local
    // Close.
    already = closed_;
    on_remote_close_ = fn;
  }
  if (already && fn) fn();
}

void Stream::OnOkay() {
  {
    std::lock_guard lock(mu_);
    okay_pending_ = false;
  }
  cv_.notify_all();
}

void Stream::OnWrite(std::string data) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    inbox_.push_back(std::move(data));
  }
  cv_.notify_all();
}

void Stream::OnRemoteClose() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    fn = on_remote_close_;
  }
  cv_.notify_all();
  // Runs without mu_, so the callback may call closed() or Close() on this stream without
  // deadlock.
  if (fn) fn();
}

Connection::Connection(int fd, std::string banner, Fault fault, ServiceHandler handler)
    : fd_(fd), banner_(std::move(banner)), fault_(fault), handler_(std::move(handler)) {}

// The descriptor is closed only when no stream can write to it any more, so
// a recycled descriptor number never receives another connection's packets.
Connection::~Connection() { close(fd_); }

bool Connection::ReadExact(char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= size_t(r);
  }
  return true;
}

void Connection::Send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload) {
  std::string msg = EncodeMessage(command, arg0, arg1, payload);
  // One lock covers the whole packet, because send may take it in several parts and another
  // thread's bytes must not land between them.
  std::lock_guard lock(write_mu_);
  if (dead_) return;
  const char* p = msg.data();
  size_t left = msg.size();
  while (left > 0) {
    ssize_t n = send(fd_, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A packet may be cut off halfway, so nothing can follow it on this socket. The shutdown
      // also wakes a blocked ReadExact, which ends Run.
      dead_ = true;
      shutdown(fd_, SHUT_RDWR);
      return;
    }
    p += n;
    left -= size_t(n);
  }
}

void Connection::SendAuthToken() {
  Send(kCmdAuth, kAuthToken, 0, adbdeck::random_bytes(20));
}

void Connection::RemoveStream(uint32_t local_id) {
  std::lock_guard lock(streams_mu_);
  streams_.erase(local_id);
}

void Connection::Run() {
  char header[kHeaderSize];
  std::string payload;
  for (;;) {
    if (!ReadExact(header, kHeaderSize)) break;
    // The length is checked against kMaxPayload before it sizes the buffer.
    auto h = DecodeHeader(std::string_view(header, kHeaderSize), kMaxPayload);
    if (!h) break;
    payload.resize(h->data_length);
    if (h->data_length && !ReadExact(payload.data(), h->data_length)) break;
    // A device that never finishes the handshake shows as "offline".
    if (fault_ == Fault::kOffline) continue;

    switch (h->command) {
      case kCmdCnxn:
        if (fault_ == Fault::kUnauthorized) {
          SendAuthToken();
          break;
        }
        // A zero from the host becomes the v1 size: with a chunk of zero, Stream::Write would
        // never use up its data.
        max_payload_ = std::min(h->arg1 ? h->arg1 : kMaxPayloadV1, kMaxPayload);
        online_ = true;
        Send(kCmdCnxn, std::min(h->arg0, kVersion), max_payload_.load(), banner_);
        break;
      case kCmdAuth:
        // Unauthorized: every signature is wrong (ask again, as adbd does);
        // a public key waits for a user who never taps "allow".
        if (fault_ == Fault::kUnauthorized && h->arg0 == kAuthSignature) SendAuthToken();
        break;
      case kCmdOpen: {
        if (!online_) break;
        std::shared_ptr<Stream> stream;
        {
          std::lock_guard lock(streams_mu_);
          uint32_t id = next_id_++;
          // Ids wrap from 0xffffffff to 1, since adb reserves 0 for "no stream".
          if (next_id_ == 0) next_id_ = 1;
          stream = std::make_shared<Stream>(shared_from_this(), id, h->arg0);
          streams_[id] = stream;
        }
        // The service name is a view of a buffer that the next message overwrites, so a handler
        // must copy what it keeps. False means refused, and the CLSE with local id 0 tells the
        // host so.
        if (!handler_(stream, payload)) {
          RemoveStream(stream->local_id());
          Send(kCmdClse, 0, h->arg0, {});
        }
        break;
      }
      case kCmdOkay:
      case kCmdWrte:
      case kCmdClse: {
        std::shared_ptr<Stream> stream;
        {
          std::lock_guard lock(streams_mu_);
          auto it = streams_.find(h->arg1);
          if (it != streams_.end()) stream = it->second;
        }
        if (!stream) break;
        if (h->command == kCmdOkay) {
          stream->OnOkay();
        } else if (h->command == kCmdWrte) {
          stream->OnWrite(payload);
        } else {
          RemoveStream(h->arg1);
          // Called with streams_mu_ free; the local shared_ptr keeps the stream alive after its
          // removal from the map.
          stream->OnRemoteClose();
        }
        break;
      }
      default:
        break;  // STLS and anything newer: not offered in our banner
    }
  }
  {
    std::lock_guard lock(write_mu_);
    dead_ = true;
    shutdown(fd_, SHUT_RDWR);
  }
  std::map<uint32_t, std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(streams_mu_);
    // Swapped out so that the callbacks run without streams_mu_. OnRemoteClose then wakes every
    // service still waiting in Read or Write.
    streams.swap(streams_);
  }
  for (auto& [id, s] : streams) s->OnRemoteClose();
}

}  // namespace simdevice
