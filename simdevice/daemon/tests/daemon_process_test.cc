// The daemon's child processes and su service: failures are never reported
// as success, a command's leftovers end with it, and the
// su socket serves only the device's users and keeps no stray descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "process.h"
#include "services.h"
#include "spawner_client.h"

namespace simdevice {
namespace {

TEST(HostCommandTest, ACommandThatCannotStartIsNotReportedAsSuccess) {
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  auto never = StartOnHost({"/nonexistent/program"}, {}, -1, -1, err[1]);
  close(err[1]);
  ASSERT_TRUE(never);
  EXPECT_EQ(never->Wait(), kNotRun);
  char text[256] = {};
  EXPECT_GT(read(err[0], text, sizeof text - 1), 0);  // and says so where its errors go
  EXPECT_NE(std::string(text).find("cannot start"), std::string::npos) << text;
  close(err[0]);
}

TEST(HostCommandTest, WaitEndsWhatTheCommandLeftInItsGroup) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  // The background job keeps the pipe open: only ending the group closes it.
  auto running = StartOnHost({"/bin/sh", "-c", "sleep 100 & exit 3"}, {}, -1, out[1], -1);
  close(out[1]);
  EXPECT_EQ(running->Wait(), 3);
  pollfd p{out[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char b;
  EXPECT_EQ(read(out[0], &b, 1), 0);
  close(out[0]);
}

TEST(HostCommandTest, ClosedTrackerEndsEveryCommand) {
  adbdeck::ChildTracker children;
  auto running = StartOnHost({"/bin/sh", "-c", "sleep 100"}, {}, -1, -1, -1, &children);
  children.close();
  EXPECT_EQ(running->Wait(), 128 + SIGKILL);
  // and every one started after it is closed
  EXPECT_EQ(StartOnHost({"/bin/sleep", "100"}, {}, -1, -1, -1, &children)->Wait(), 128 + SIGKILL);
}

int OpenFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

class SuTest : public ::testing::Test {
 protected:
  void Start(bool rooted, std::vector<unsigned> peers) {
    static int serial = 0;
    if (!path_.empty()) unlink(path_.c_str());
    path_ = (std::filesystem::temp_directory_path() /
             ("simdevice-su-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".sock"))
                .string();
    unlink(path_.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    DeviceConfig config;
    config.launcher = "/bin/true";  // any request that gets through "succeeds"
    config.root = "/";
    config.rooted = rooted;
    config.su_peer_uids = std::move(peers);
    // The serving thread runs until the test program ends, so the services
    // it uses live as long.
    static auto* alive = new std::vector<std::unique_ptr<Services>>();  // never freed
    alive->push_back(std::make_unique<Services>(config, nullptr));
    std::thread([s = alive->back().get(), fd] { s->ServeSu(fd); }).detach();
  }
  void TearDown() override { unlink(path_.c_str()); }

  // Sends a request with `nfds` copies of /dev/null; returns the reply's
  // length (4: served, 0: turned away).
  ssize_t Ask(int nfds) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return -1;
    std::vector<int> fds;
    for (int i = 0; i < nfds; ++i) fds.push_back(open("/dev/null", O_RDWR | O_CLOEXEC));
    char len[4] = {0, 0, 0, 0};
    iovec iov{len, sizeof len};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    sendmsg(fd, &msg, MSG_NOSIGNAL);
    for (int f : fds) close(f);
    char reply[4];
    ssize_t got = 0, n;
    pollfd p{fd, POLLIN, 0};
    while (got < 4 && poll(&p, 1, 10000) > 0 && (n = read(fd, reply + got, 4 - got)) > 0) got += n;
    close(fd);
    return got;
  }

  std::string path_;
};

TEST_F(SuTest, ServesTheDevicesUsers) {
  Start(true, {unsigned(getuid())});
  EXPECT_EQ(Ask(3), 4);
}

TEST_F(SuTest, TurnsAwayOtherPeersAndUnrootedPhones) {
  Start(true, {unsigned(getuid()) + 4242});
  EXPECT_EQ(Ask(3), 0);
  Start(false, {unsigned(getuid())});
  EXPECT_EQ(Ask(3), 0);
}

TEST_F(SuTest, ClosesDescriptorsBeyondTheStandardThree) {
  Start(true, {unsigned(getuid())});
  ASSERT_EQ(Ask(3), 4);  // warm up: threads and sockets of a served request
  // The served request's last descriptors close after its reply.
  int before = OpenFdCount();
  for (int i = 0; i < 50; ++i, usleep(10000)) before = std::min(before, OpenFdCount());
  EXPECT_EQ(Ask(5), 0);  // five descriptors: refused, and all five closed
  // The daemon side finishes after our read returns; give it a moment.
  for (int i = 0; i < 100 && OpenFdCount() > before; ++i) usleep(10000);
  EXPECT_LE(OpenFdCount(), before);
}

// The spawner, run here on the host (the daemon runs it inside the sandbox):
// what a command gets and gives back, and what happens when it must go.
class SpawnerTest : public ::testing::Test {
 protected:
  Spawner spawner_{{SIMDEVICE_BIN_DIR "/simdevice-spawner"}, {}, [this] { ++refreshed_; }};
  int refreshed_ = 0;

  Captured Run(const std::string& script) {
    return CaptureFrom([&](int out, int err) { return spawner_.Start({"/bin/sh", "-c", script}, -1, out, err); });
  }
};

TEST_F(SpawnerTest, PassesOutputAndStatusThrough) {
  Captured c = Run("echo out; echo err >&2; exit 42");
  EXPECT_EQ(c.out, "out\n");
  EXPECT_EQ(c.err, "err\n");
  EXPECT_EQ(c.status, 42);
  EXPECT_EQ(Run("kill -9 $$").status, 128 + 9);
  EXPECT_EQ(Run("exec /nonexistent/program").status, 127);
  EXPECT_GE(refreshed_, 3);
}

TEST_F(SpawnerTest, KillEndsTheWholeGroup) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  // A background job keeps the pipe open: only killing the group ends it.
  auto running = spawner_.Start({"/bin/sh", "-c", "sleep 100 & sleep 100"}, -1, out[1], -1);
  close(out[1]);
  ASSERT_TRUE(running);
  running->Kill();
  EXPECT_EQ(running->Wait(), 128 + 9);
  pollfd p{out[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);  // EOF: nothing of the group is left
  char b;
  EXPECT_EQ(read(out[0], &b, 1), 0);
  close(out[0]);
}

TEST_F(SpawnerTest, ManyCommandsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 10; ++j)
        if (Run("echo " + std::to_string(i * 100 + j)).out == std::to_string(i * 100 + j) + "\n") ++right;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 80);
}

TEST_F(SpawnerTest, ADeadSpawnerIsReplacedAndItsCommandsFail) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  auto running = spawner_.Start({"/bin/sh", "-c", "echo $PPID; exec sleep 100"}, -1, out[1], -1);
  close(out[1]);
  ASSERT_TRUE(running);
  char buf[32] = {};
  ASSERT_GT(read(out[0], buf, sizeof buf - 1), 0);
  close(out[0]);
  kill(atoi(buf), SIGKILL);  // the spawner itself
  EXPECT_EQ(running->Wait(), kNotRun);
  EXPECT_EQ(Run("echo again").out, "again\n");
}

}  // namespace
}  // namespace simdevice
