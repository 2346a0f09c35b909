// The sync client against a stand-in adb server on loopback that plays
// scripted replies and records every byte it was sent.
#include "device_bridge/adb_sync.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/adb_wire.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// One connection's worth of adb server: `play` gets the accepted socket.
class StandInServer {
 public:
  using Play = std::function<void(int fd, std::string& received)>;
  // The port is left at zero in the bind, so the kernel picks a free one, and getsockname reads it
  // back. Listening starts before the thread does, so a client may connect as soon as the
  // constructor returns.
  explicit StandInServer(Play play) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Serves a single connection and then ends. A second client would get no reply from this
    // server.
    thread_ = std::thread([this, play = std::move(play)] {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      play(fd, received_);
      ::close(fd);
    });
  }
  // Shutting the listening socket down wakes an accept that no client ever answered, so the join
  // can return. The descriptor is closed only after the join, while no thread can still be using
  // it.
  ~StandInServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  AdbTarget target() const { return AdbTarget{AdbServer{"127.0.0.1", port_}, "SER"}; }
  // Everything the client sent, once the play has ended.
  std::string received() {
    // Joining waits for the play to end and makes the thread's writes to received_ visible here
    // without a lock. A play that drains ends only when the client's socket closes.
    thread_.join();
    // The destructor joins once more, and joining a thread that is not joinable throws, so an
    // empty thread takes the old one's place.
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
};

// Reads exactly n bytes (fewer when the client closes), appending them.
std::string take(int fd, size_t n, std::string& received) {
  std::string out;
  while (out.size() < n) {
    char buf[65536];
    // Asks for no more than is still wanted, so bytes of the next request stay in the socket for
    // the next take. With n = SIZE_MAX, as in drain, only the end of the connection or an error
    // stops the loop.
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  received += out;
  return out;
}
// Reads until the client closes.
void drain(int fd, std::string& received) { take(fd, SIZE_MAX, received); }
// MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would end the
// whole test process.
void give(int fd, const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// The server side of "host:transport:SER" and "sync:", both accepted.
void accept_sync(int fd, std::string& received) {
  // Each request is four hex digits of length and then the text: 4 + 18 = 22 bytes here, and 4 + 5
  // = 9 for "sync:" below. Tests that look at offsets or take raw counts rely on these sizes.
  take(fd, 4 + std::string("host:transport:SER").size(), received);
  give(fd, "OKAY");
  take(fd, 4 + 5, received);
  give(fd, "OKAY");
}

// The empty environment keeps the machine's own adb variables out of the tests. The default limit
// is only a ceiling: a transfer that hangs fails after ten seconds with the wrong failure kind.
SyncOptions quick(std::chrono::milliseconds limit = 10s) {
  SyncOptions o;
  o.time_limit = limit;
  o.env = [](const char*) { return std::optional<std::string>(); };
  return o;
}

TEST(AdbSyncPull, HandsOverEveryPieceInOrder) {
  std::string content;
  // The pattern repeats every 23 bytes, which does not divide 65536, so each piece starts on a
  // different letter (a, j, s, e) and a swapped or repeated piece shows up in the comparison.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 23);
  StandInServer server([&](int fd, std::string& received) {
    accept_sync(fd, received);
    take(fd, adb_wire::recv_request("/sdcard/x").size(), received);
    std::string reply;
    for (size_t at = 0; at < content.size(); at += adb_wire::kSyncDataMax) {
      std::string piece = content.substr(at, adb_wire::kSyncDataMax);
      reply += adb_wire::sync_header("DATA", static_cast<uint32_t>(piece.size())) + piece;
    }
    // All frames and the closing DONE go out in one send, so the client has to find the piece
    // boundaries from the headers.
    give(fd, reply + adb_wire::sync_header("DONE", 0));
    drain(fd, received);
  });
  std::string got;
  size_t pieces = 0;
  CommandResult r = sync_pull(server.target(), "/sdcard/x", [&](std::string_view piece) {
    got += piece;
    ++pieces;
    return true;
  }, quick());
  EXPECT_FALSE(r.failed) << r.text;
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 200000 characters.
  EXPECT_TRUE(got == content) << got.size();
  // 200000 = 3 * 65536 + 3392 makes four DATA frames; the client may hand them on in smaller
  // parts, hence "at least".
  EXPECT_GE(pieces, 4u);
  // The lengths differ in form: the host requests count in hex text (0012 is 18), the sync
  // requests in four little-endian bytes (9 for the path). The s suffix keeps the zero bytes in
  // the literal.
  EXPECT_EQ(server.received(), "0012host:transport:SER0005sync:RECV\x09\x00\x00\x00/sdcard/xQUIT\0\0\0\0"s);
}

// Covers a refusal by the server, a refusal by the device after data has already flowed, and a
// connection lost inside a piece. All three share one failure kind, so the text is what tells them
// apart; only the device's message gains "remote".
TEST(AdbSyncPull, RefusalsCarryTheirReason) {
  struct Case {
    std::function<void(int, std::string&)> play;
    std::string text;
  };
  const std::vector<Case> cases{
      {[](int fd, std::string& received) {
         // Reads just the 22 bytes of the transport request, so the refusal comes before "sync:"
         // is accepted. 0016 is hex for the 22 characters of the message.
         take(fd, 22, received);
         give(fd, "FAIL0016device 'SER' not found");
       },
       "Error: device 'SER' not found"},
      {[](int fd, std::string& received) {
         accept_sync(fd, received);
         take(fd, 17, received);
         give(fd, adb_wire::sync_header("DATA", 2) + "ab" + adb_wire::sync_request("FAIL", "open failed: EACCES"));
       },
       "Error: remote open failed: EACCES"},
      {[](int fd, std::string& received) {
         accept_sync(fd, received);
         take(fd, 17, received);
         // The header promises two bytes and one follows; the server thread closes the socket when
         // the play returns.
         give(fd, adb_wire::sync_header("DATA", 2) + "a");  // and the connection ends
       },
       "Error: the adb server closed the connection"},
  };
  for (const auto& c : cases) {
    StandInServer server(c.play);
    CommandResult r = sync_pull(server.target(), "/sdcard/x", [](std::string_view) { return true; }, quick());
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.failure, FailureKind::kExitStatus);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(AdbSyncPull, TimeLimitStopAndShutdownEndAWaitingTransfer) {
  // The device never sends a byte of the file.
  auto silent = [](int fd, std::string& received) {
    // Draining keeps the connection open until the client gives up, so the transfer can end only
    // by the limit, the stop or the registry. It also lets the server's join return afterwards.
    accept_sync(fd, received);
    drain(fd, received);
  };
  {
    StandInServer server(silent);
    CommandResult r = sync_pull(server.target(), "/x", [](std::string_view) { return true; }, quick(300ms));
    EXPECT_EQ(r.failure, FailureKind::kTimedOut);
    EXPECT_EQ(r.text, kTimedOut);
  }
  {
    StandInServer server(silent);
    std::stop_source stop;
    SyncOptions o = quick();
    o.stop = stop.get_token();
    // The stop comes after 100 ms, far inside the 10 s limit, so kStopped cannot be confused with
    // a time-out.
    std::thread stopper([&] {
      std::this_thread::sleep_for(100ms);
      stop.request_stop();
    });
    CommandResult r = sync_pull(server.target(), "/x", [](std::string_view) { return true; }, o);
    stopper.join();
    EXPECT_EQ(r.failure, FailureKind::kStopped);
  }
  {
    StandInServer server(silent);
    // The registry is passed by pointer and has to outlive every transfer that uses it, as well as
    // the closer thread.
    SocketRegistry sockets;
    SyncOptions o = quick();
    o.sockets = &sockets;
    std::thread closer([&] {
      std::this_thread::sleep_for(100ms);
      sockets.close();
    });
    CommandResult r = sync_pull(server.target(), "/x", [](std::string_view) { return true; }, o);
    closer.join();
    EXPECT_EQ(r.failure, FailureKind::kStopped);
    EXPECT_EQ(r.text, kCommandStopped);
    // Closed: later transfers do not start.
    r = sync_pull(server.target(), "/x", [](std::string_view) { return true; }, o);
    EXPECT_EQ(r.failure, FailureKind::kStopped);
  }
  {
    // A consumer that says stop.
    StandInServer server([](int fd, std::string& received) {
      // The ten bytes are the 8-byte RECV header and "/x". The server then stays connected, so the
      // end comes from the consumer's false and not from a lost connection.
      accept_sync(fd, received);
      take(fd, 10, received);
      give(fd, adb_wire::sync_header("DATA", 3) + "abc");
      drain(fd, received);
    });
    CommandResult r = sync_pull(server.target(), "/x", [](std::string_view) { return false; }, quick());
    EXPECT_EQ(r.failure, FailureKind::kStopped);
  }
}

TEST(AdbSyncPull, TheBridgesCloseEndsATransferAtOnce) {
  StandInServer server([](int fd, std::string& received) {
    accept_sync(fd, received);
    take(fd, 10, received);
    give(fd, adb_wire::sync_header("DATA", 3) + "abc");
    drain(fd, received);  // and never more
  });
  AdbBridge bridge;
  // Set from the consumer on the transfer thread, so that close() meets a transfer that is surely
  // under way. The result r needs no such care, being read only after the join.
  std::atomic<bool> started{false};
  CommandResult r;
  std::thread transfer([&] {
    r = bridge.device(server.target()).pull_streamed("/x", [&](std::string_view) {
      started = true;
      return true;
    });
  });
  ASSERT_TRUE(testing::wait_until([&] { return started.load(); }));
  bridge.close();
  transfer.join();
  EXPECT_EQ(r.failure, FailureKind::kStopped);
  EXPECT_EQ(r.text, kCommandStopped);
  // Nothing starts after it.
  r = bridge.device(server.target()).pull_streamed("/x", [](std::string_view) { return true; });
  EXPECT_EQ(r.failure, FailureKind::kStopped);
}

// A source that yields `pieces` and then ends.
InputSource pieces_of(std::vector<std::string> pieces) {
  // The position is shared, so copies of the source continue from one another, and the lambda's
  // const call operator can still advance it.
  auto at = std::make_shared<size_t>(0);
  return [pieces = std::move(pieces), at](std::string& piece) {
    // An empty string among the pieces is still a yield; only false marks the end.
    if (*at == pieces.size()) return false;
    piece = pieces[(*at)++];
    return true;
  };
}

TEST(AdbSyncPush, SendsDataPiecesThenDoneAndTakesTheVerdict) {
  std::string big(150000, 'z');
  struct Case {
    std::string verdict;
    bool failed;
    std::string text;
  };
  const std::vector<Case> cases{
      {adb_wire::sync_header("OKAY", 0), false, ""},
      {adb_wire::sync_request("FAIL", "couldn't create file: Read-only file system"), true,
       "Error: remote couldn't create file: Read-only file system"},
  };
  for (const auto& c : cases) {
    // Filled by the server thread and read after server.received() has joined it. Declared before
    // the server so that it outlives that thread.
    std::string sent;
    StandInServer server([&](int fd, std::string& received) {
      accept_sync(fd, received);
      // Everything up to DONE and its time.
      for (;;) {
        std::string h = take(fd, 8, received);
        // A short header means the client went away before DONE; returning lets the test fail on
        // its checks and not hang.
        if (h.size() < 8) return;
        auto header = adb_wire::parse_sync_header(h);
        // DONE carries a time where SEND and DATA carry a payload length, so the loop leaves
        // before that number could be taken for a byte count.
        if (header->id == "DONE") break;
        sent.append(take(fd, header->id == "DATA" ? header->number : header->number, received));
      }
      give(fd, c.verdict);
      drain(fd, received);
    });
    // The source mixes a short piece, one over the wire limit and an empty one. 0644 is octal and
    // travels in decimal: 6*64 + 4*8 + 4 = 420.
    CommandResult r = sync_push(server.target(), "/sdcard/Download/a b", 0644,
                                pieces_of({"head,", big, "", "tail"}), quick());
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.text, c.text);
    std::string wire = server.received();
    // \x18 is 24, the length of the path, the comma and the mode together.
    std::string send = "SEND\x18\x00\x00\x00/sdcard/Download/a b,420"s;
    // 22 bytes of transport request and 9 of "sync:" come first, so SEND must follow them
    // directly.
    ASSERT_EQ(wire.find(send), 22u + 9u);
    // The SEND's text, then the file in pieces of at most 64 KiB.
    EXPECT_EQ(sent, "/sdcard/Download/a b,420head," + big + "tail");
    // 150000 bytes exceed two full pieces (131072), so a DATA header of the maximum size has to
    // appear.
    EXPECT_NE(wire.find(adb_wire::sync_header("DATA", adb_wire::kSyncDataMax)), std::string::npos);
    EXPECT_EQ(wire.find(adb_wire::sync_header("DATA", 0)), std::string::npos) << "no empty pieces";
  }
}

TEST(AdbSyncPush, ABrokenSourceSendsNoDone) {
  StandInServer server([](int fd, std::string& received) {
    accept_sync(fd, received);
    drain(fd, received);
  });
  int calls = 0;
  InputSource breaking = [&](std::string& piece) -> bool {
    // Two pieces are yielded before the third call throws, so the transfer is already under way
    // when it breaks.
    if (++calls == 3) throw std::runtime_error("the body broke off");
    piece = "part";
    return true;
  };
  EXPECT_THROW(sync_push(server.target(), "/sdcard/x", 0644, breaking, quick()), std::runtime_error);
  std::string wire = server.received();
  EXPECT_NE(wire.find("DATA\x04\x00\x00\x00part"s), std::string::npos);
  // DONE would make the device keep a truncated file, so its absence matters as much as the
  // exception passing through.
  EXPECT_EQ(wire.find("DONE"), std::string::npos);
}

TEST(AdbSyncPush, AnEarlyRefusalIsTheAnswer) {
  // The device refuses at once and closes; the client is still sending.
  StandInServer server([](int fd, std::string& received) {
    accept_sync(fd, received);
    // The SEND header and "/sdcard/x,420", 13 characters; no DATA is read before the refusal.
    take(fd, 8 + 13, received);
    give(fd, adb_wire::sync_request("FAIL", "couldn't create file: Permission denied"));
    ::shutdown(fd, SHUT_RDWR);
  });
  // 64 blocks of 1 MiB are meant to outgrow the socket buffers, so the client is still writing
  // when the server closes. It must then report the FAIL it was sent and not its own failed write.
  std::string block(1 << 20, 'q');
  int left = 64;
  InputSource many = [&](std::string& piece) {
    if (left-- == 0) return false;
    piece = block;
    return true;
  };
  CommandResult r = sync_push(server.target(), "/sdcard/x", 0644, many, quick());
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.failure, FailureKind::kExitStatus);
  EXPECT_EQ(r.text, "Error: remote couldn't create file: Permission denied");
}

TEST(AdbSyncEndpoint, FromTargetThenEnvironmentAsAdbReadsIt) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<ServerEndpoint> endpoint;
  };
  const std::vector<Case> cases{
      {{}, ServerEndpoint{"127.0.0.1", 5037}},
      {{{"ANDROID_ADB_SERVER_PORT", "5099"}}, ServerEndpoint{"127.0.0.1", 5099}},
      {{{"ANDROID_ADB_SERVER_ADDRESS", "::1"}, {"ANDROID_ADB_SERVER_PORT", "5099"}}, ServerEndpoint{"::1", 5099}},
      {{{"ADB_SERVER_SOCKET", "tcp:5100"}, {"ANDROID_ADB_SERVER_PORT", "5099"}}, ServerEndpoint{"127.0.0.1", 5100}},
      {{{"ADB_SERVER_SOCKET", "tcp:localhost:5101"}}, ServerEndpoint{"localhost", 5101}},
      {{{"ADB_SERVER_SOCKET", "tcp:[::1]:5102"}}, ServerEndpoint{"::1", 5102}},
      {{{"ADB_SERVER_SOCKET", "localfilesystem:/tmp/adb"}}, std::nullopt},
      {{{"ANDROID_ADB_SERVER_PORT", "99999"}}, std::nullopt},
  };
  // The named-server check runs for every row, including those whose environment gives no
  // endpoint, so a bad variable cannot disturb a target with its own server. It also passes a null
  // why.
  for (const auto& c : cases) {
    EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::string why;
    EXPECT_EQ(server_endpoint(AdbTarget{}, env, &why), c.endpoint) << why;
    if (!c.endpoint) {
      EXPECT_FALSE(why.empty());
    }
    // A named server wins over the environment.
    EXPECT_EQ(server_endpoint(AdbTarget{AdbServer{"10.1.2.3", 6000}, ""}, env, nullptr),
              (ServerEndpoint{"10.1.2.3", 6000}));
  }
  // Answers for ANDROID_SERIAL alone, so the checks below show that the target's own serial comes
  // first, then the variable, then an empty string.
  EnvLookup serial = [](const char* name) -> std::optional<std::string> {
    return std::string(name) == "ANDROID_SERIAL" ? std::optional<std::string>("from-env") : std::nullopt;
  };
  EXPECT_EQ(transport_serial(AdbTarget{}, serial), "from-env");
  EXPECT_EQ(transport_serial(AdbTarget{std::nullopt, "named"}, serial), "named");
  EXPECT_EQ(transport_serial(AdbTarget{}, [](const char*) { return std::optional<std::string>(); }), "");
}

}  // namespace
}  // namespace adbdeck
