// The daemon through the real adb: a private adb server connects to it as to
// a phone over TCP. The launcher is the test double beside this file, so
// these tests check the transport and services, not the device contents.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "sim_phone.h"

namespace fs = std::filesystem;
using simdevice::AdbResult;
using simdevice::SimPhone;
using simdevice::SimPhoneOptions;

namespace {

const std::string kTestDir = SIMDEVICE_TEST_DIR;

std::string MakeProfile(const std::string& name, bool rooted, const std::string& extra = "") {
  fs::path dir = fs::temp_directory_path() / ("simdevice-e2e-" + name + "-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "device.conf") << "product=simprod\nmodel=Sim Phone\ndevice=simdev\n"
                                     << "serial=SIM0001\nrooted=" << (rooted ? 1 : 0) << "\n"
                                     << extra;
  return dir.string();
}

SimPhoneOptions Options(const std::string& profile, std::vector<std::string> args = {}) {
  SimPhoneOptions o;
  o.profile = profile;
  o.launcher = kTestDir + "/fake-device-exec";
  o.build_root = kTestDir + "/fake-build-root.sh";
  o.daemon_args = std::move(args);
  return o;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The state adb reports for a serial, "" when it is not listed.
std::string DeviceState(const SimPhone& phone, const std::string& serial) {
  AdbResult r = phone.Adb({"devices"});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string s, state;
    if (words >> s >> state && s == serial) return state;
  }
  return "";
}

// Host processes whose command line contains `needle` (the test double's
// sandbox shares the host's process view from outside).
int CountProcesses(const std::string& needle) {
  int count = 0;
  for (auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = ReadFile(entry.path() / "cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(needle) != std::string::npos) ++count;
  }
  return count;
}

template <typename F>
bool Eventually(F condition, double seconds = 15) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// One phone shared by the tests that do not restart or kill it.
class SimPhoneE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    SIMPHONE_SKIP_IF_UNAVAILABLE();
    if (!phone_) phone_ = std::make_unique<SimPhone>(Options(MakeProfile("shared", true)));
  }
  static void TearDownTestSuite() { phone_.reset(); }
  static std::unique_ptr<SimPhone> phone_;
};
std::unique_ptr<SimPhone> SimPhoneE2E::phone_;

TEST_F(SimPhoneE2E, AwkwardQuotingArrivesAsOneShellCommandLine) {
  struct Case {
    std::string command, out;
  } cases[] = {
      {"echo 'two  spaces'", "two  spaces\n"},
      {"echo \"dollar \\$HOME\" 'single $HOME'", "dollar $HOME single $HOME\n"},
      {"echo 'it'\\''s'", "it's\n"},
      {"printf '%s|' a 'b c' \"d;e\" '$(x)'", "a|b c|d;e|$(x)|"},
      {"echo 'Grüße, 日本'", "Grüße, 日本\n"},
      {"echo a:b,c=d", "a:b,c=d\n"},
  };
  phone_->ClearRecord();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    AdbResult r = phone_->Adb({"shell", c.command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // The record holds each command line exactly as the daemon received it.
  auto recorded = phone_->RecordedCommands();
  ASSERT_EQ(recorded.size(), std::size(cases));
  for (size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(recorded[i], cases[i].command);
}

TEST_F(SimPhoneE2E, SeparatesStdoutStderrAndReportsExitStatus) {
  struct Case {
    std::string command;
    int status;
    std::string out, err_contains;
  } cases[] = {
      {"true", 0, "", ""},
      {"false", 1, "", ""},
      {"echo out; echo err >&2; exit 7", 7, "out\n", "err\n"},
      {"no_such_command_here", 127, "", "no_such_command_here"},
      {"kill -9 $$", 137, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    AdbResult r = phone_->Adb({"shell", c.command});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
    if (c.err_contains.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  // Without the shell protocol (exec-out) both streams share stdout.
  AdbResult raw = phone_->Adb({"exec-out", "echo out; echo err >&2"});
  EXPECT_EQ(raw.out, "out\nerr\n");
}

TEST_F(SimPhoneE2E, StdinReachesTheCommandAndTheInteractiveShell) {
  AdbResult piped = phone_->Adb({"shell"}, "echo hi\nexit 3\n");
  EXPECT_EQ(piped.out, "hi\n");
  EXPECT_EQ(piped.status, 3);

  std::string data;
  for (int i = 0; i < 200000; ++i) data += char('a' + i % 26) + std::string(i % 100 == 0 ? "\n" : "");
  AdbResult echoed = phone_->Adb({"shell", "cat"}, data);
  EXPECT_EQ(echoed.status, 0);
  EXPECT_EQ(echoed.out.size(), data.size());
  EXPECT_TRUE(echoed.out == data);
}

TEST_F(SimPhoneE2E, BigOutputArrivesIntactOverEveryPath) {
  const std::string file = "/data/local/tmp/big.bin";
  ASSERT_EQ(phone_->Adb({"shell", "head -c 6000000 /dev/urandom >" + file}).status, 0);
  std::string expected = ReadFile(fs::path(phone_->root()) / "data/local/tmp/big.bin");
  ASSERT_EQ(expected.size(), 6000000u);
  AdbResult v2 = phone_->Adb({"shell", "cat " + file});
  AdbResult raw = phone_->Adb({"exec-out", "cat " + file});
  EXPECT_TRUE(v2.out == expected) << "shell v2 output differs, size " << v2.out.size();
  EXPECT_TRUE(raw.out == expected) << "exec-out output differs, size " << raw.out.size();
}

TEST_F(SimPhoneE2E, ShellsRunConcurrently) {
  // Each command waits until all have started: serialised commands would
  // never finish (and the adb calls time out).
  const int n = 6;
  ASSERT_EQ(phone_->Adb({"shell", "rm -rf /data/local/tmp/gate; mkdir /data/local/tmp/gate"}).status, 0);
  std::vector<std::future<AdbResult>> runs;
  for (int i = 0; i < n; ++i) {
    runs.push_back(std::async(std::launch::async, [i, this] {
      std::string cmd = "touch /data/local/tmp/gate/" + std::to_string(i) +
                        "; while [ $(ls /data/local/tmp/gate | wc -l) -lt " + std::to_string(n) +
                        " ]; do sleep 0.1; done; echo done " + std::to_string(i);
      return phone_->Adb({"shell", cmd}, "", 60);
    }));
  }
  for (int i = 0; i < n; ++i) {
    AdbResult r = runs[i].get();
    EXPECT_EQ(r.out, "done " + std::to_string(i) + "\n") << r.err;
  }
}

TEST_F(SimPhoneE2E, PushAndPullRoundTripFilesAndFolders) {
  fs::path local = fs::temp_directory_path() / ("simdevice-e2e-push-" + std::to_string(getpid()));
  fs::remove_all(local);
  fs::create_directories(local / "tree/sub dir");
  std::string blob;
  for (size_t i = 0; i < 400000; ++i) blob.push_back(char((i * 7919) % 251));
  std::ofstream(local / "tree/blob.bin", std::ios::binary) << blob;
  std::ofstream(local / "tree/sub dir/it's $(odd).txt") << "odd name\n";
  std::ofstream(local / "tree/empty");
  chmod((local / "tree/blob.bin").c_str(), 0751);

  AdbResult push = phone_->Adb({"push", (local / "tree").string(), "/sdcard/Download/"});
  ASSERT_EQ(push.status, 0) << push.err << push.out;
  // Shared storage shows every file 0660 (Android 11-14's FUSE view).
  AdbResult mode = phone_->Adb({"shell", "stat -c %a /sdcard/Download/tree/blob.bin"});
  EXPECT_EQ(mode.out, "660\n");

  AdbResult pull = phone_->Adb({"pull", "-a", "/sdcard/Download/tree", (local / "back").string()});
  ASSERT_EQ(pull.status, 0) << pull.err << pull.out;
  for (const char* name : {"blob.bin", "sub dir/it's $(odd).txt", "empty"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadFile(local / "back" / name) == ReadFile(local / "tree" / name));
  }
  struct stat st {};
  ASSERT_EQ(stat((local / "back/blob.bin").c_str(), &st), 0);
  mode_t mask = umask(0);  // adb applies the host's umask to what it pulls
  umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0660u & ~mask);

  // A single file, to a new name, outside shared storage: its mode stays.
  AdbResult one = phone_->Adb({"push", (local / "tree/blob.bin").string(), "/data/local/tmp/one"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(phone_->Adb({"shell", "stat -c %a /data/local/tmp/one"}).out, "751\n");
  ASSERT_EQ(phone_->Adb({"pull", "/data/local/tmp/one", (local / "one").string()}).status, 0);
  EXPECT_TRUE(ReadFile(local / "one") == blob);
  fs::remove_all(local);
}

TEST_F(SimPhoneE2E, SyncFailuresLookLikeARealDevice) {
  fs::path dest = fs::temp_directory_path() / ("simdevice-e2e-miss-" + std::to_string(getpid()));
  struct Case {
    std::string remote, message;
  } cases[] = {
      {"/sdcard/no/such/file", "failed to stat remote object '/sdcard/no/such/file': No such file or directory"},
      {"/sdcard/Android/data/com.example/secret.txt", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    AdbResult r = phone_->Adb({"pull", c.remote, dest.string()});
    EXPECT_EQ(r.status, 1);
    // adb 29 prints sync errors on stdout.
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dest));
  }
  auto recorded = phone_->Recorded();
  bool saw_stat = false;
  for (auto& r : recorded)
    if (r.service == "sync" && r.command.find("/sdcard/no/such/file") != std::string::npos) saw_stat = true;
  EXPECT_TRUE(saw_stat) << "sync requests are recorded with their path";
}

// A link rate holds file data to it both ways (a real phone's USB link
// sets the pace, not the host), and the bytes still arrive whole.
TEST(SimPhoneLink, TransfersMoveNoFasterThanTheLinkRate) {
  SIMPHONE_SKIP_IF_UNAVAILABLE();
  SimPhone phone(Options(MakeProfile("link", false), {"--link-rate", "4"}));
  fs::path local = fs::temp_directory_path() / ("simdevice-e2e-link-" + std::to_string(getpid()));
  fs::create_directories(local);
  std::string blob;
  for (size_t i = 0; i < (1u << 20); ++i) blob.push_back(char((i * 7919) % 251));
  std::ofstream(local / "up.bin", std::ios::binary) << blob;
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
  auto t = Clock::now();
  ASSERT_EQ(phone.Adb({"push", (local / "up.bin").string(), "/data/local/tmp/up.bin"}).status, 0);
  EXPECT_GE(seconds(t), 0.25);  // 1 MiB at 4 MiB/s
  t = Clock::now();
  ASSERT_EQ(phone.Adb({"pull", "/data/local/tmp/up.bin", (local / "back.bin").string()}).status, 0);
  EXPECT_GE(seconds(t), 0.25);
  EXPECT_TRUE(ReadFile(local / "back.bin") == blob);
  fs::remove_all(local);
}

TEST_F(SimPhoneE2E, SuRunsAsRootOnARootedProfile) {
  struct Case {
    std::string command;
    int status;
    std::string out;
  } cases[] = {
      {"su -c 'id -u'", 0, "0\n"},
      {"su -c 'id -u; exit 4'", 4, "0\n"},
      {"su 0 sh -c 'echo \"$(id -u) args\"'", 0, "0 args\n"},
      {"su root id -u", 0, "0\n"},
      {"echo 'id -u' | su", 0, "0\n"},
      {"id -u", 0, "2000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    AdbResult r = phone_->Adb({"shell", c.command});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Each kind of su answers in its own grammar: a root manager's (the
// default), AOSP's of userdebug builds, a root manager that denies; and a
// shell that is root already.
TEST(SuKinds, EachSpeaksItsOwnGrammar) {
  SIMPHONE_SKIP_IF_UNAVAILABLE();
  struct Case {
    std::string command, in;
    int status;
    std::string out, err;
  };
  struct Kind {
    std::string conf;
    std::vector<Case> cases;
  } kinds[] = {
      {"su_kind=magisk\n",
       {{"su -v", "", 0, "27.0:MAGISKSU\n", ""},
        {"su -V", "", 0, "27000\n", ""},
        {"su -c id -u", "", 0, "0\n", ""},  // every word after -c, joined
        {"su -mm -c 'id -u; exit 4'", "", 4, "0\n", ""},
        {"su 0 id -u", "", 0, "0\n", ""},
        {"su", "id -u\n", 0, "0\n", ""}}},
      {"su_kind=aosp\n",
       {{"su -c 'id -u'", "", 1, "", "su: invalid uid/gid '-c'\n"},
        {"su -v", "", 1, "", "su: invalid uid/gid '-v'\n"},
        {"su 0 id -u", "", 0, "0\n", ""},
        {"su root sh -c 'id -u; exit 4'", "", 4, "0\n", ""},
        {"su 0,0,3003 id -u", "", 0, "0\n", ""},
        {"su 0 echo 'two words' \"it's\"", "", 0, "two words it's\n", ""},
        {"su", "id -u\n", 0, "0\n", ""}}},
      {"su_kind=magisk\nroot_prompt=deny\n",
       {{"su -c 'id -u'", "", 13, "", "Permission denied\n"},
        {"su 0 id -u", "", 13, "", "Permission denied\n"},
        {"su -v", "", 0, "27.0:MAGISKSU\n", ""}}},
      // adbd as root (adb root on a userdebug build): the shell is root.
      {"su_kind=aosp\nadbd_root=1\n",
       {{"id -u", "", 0, "0\n", ""},
        {"su 0 id -u", "", 0, "0\n", ""}}},
  };
  int n = 0;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.conf);
    SimPhone phone(Options(MakeProfile("su" + std::to_string(n++), true, kind.conf)));
    for (const auto& c : kind.cases) {
      SCOPED_TRACE(c.command);
      AdbResult r = phone.Adb({"shell", c.command}, c.in);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST_F(SimPhoneE2E, KilledClientLeavesNoSandboxedProcessBehind) {
  const std::string marker = "sleep 31415";
  AdbResult r = phone_->Adb({"shell", marker}, "", 2);  // killed by the timeout
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Eventually([&] { return CountProcesses(marker) == 0; }))
      << CountProcesses(marker) << " processes still run " << marker;
  EXPECT_EQ(phone_->Adb({"shell", "echo still serving"}).out, "still serving\n");
}

// Phones of their own: these restart or kill the daemon.
class SimPhoneFaults : public ::testing::Test {
 protected:
  void SetUp() override { SIMPHONE_SKIP_IF_UNAVAILABLE(); }
};

TEST_F(SimPhoneFaults, DeviceListShowsEachFaultAndAdbRefusesCommands) {
  SimPhone phone(Options(MakeProfile("faults", false)));
  EXPECT_EQ(DeviceState(phone, phone.serial()), "device");
  struct Case {
    std::string fault, state, error;
  } cases[] = {
      {"unauthorized", "unauthorized", "device unauthorized"},
      {"offline", "offline", "device offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    phone.Restart({"--fault", c.fault});
    EXPECT_EQ(DeviceState(phone, phone.serial()), c.state);
    AdbResult r = phone.Adb({"shell", "echo hi"}, "", 20);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  phone.Restart({});
  EXPECT_EQ(phone.Adb({"shell", "echo back"}).out, "back\n");
}

TEST_F(SimPhoneFaults, UnrootedProfileHasNoSu) {
  // The daemon hands the su client to the launcher only for rooted profiles.
  SimPhone phone(Options(MakeProfile("unrooted", false)));
  AdbResult r = phone.Adb({"shell", "ls /system/xbin/su"});
  EXPECT_NE(r.status, 0);
}

TEST_F(SimPhoneFaults, KilledDaemonTakesTheDeviceAway) {
  SimPhone phone(Options(MakeProfile("killed", false)));
  ASSERT_EQ(DeviceState(phone, phone.serial()), "device");
  ASSERT_EQ(kill(phone.daemon_pid(), SIGKILL), 0);
  EXPECT_TRUE(Eventually([&] { return DeviceState(phone, phone.serial()) != "device"; }))
      << "still listed as " << DeviceState(phone, phone.serial());
  EXPECT_NE(phone.Adb({"shell", "echo hi"}, "", 20).status, 0);
}

TEST_F(SimPhoneFaults, BannerAndTreeDescribeOnePhone) {
  // A test's profile outside simdevice/profiles inheriting a sibling there
  // by name: the banner must come from the same resolution as the tree.
  fs::path dir = fs::temp_directory_path() / ("simdevice-e2e-inherit-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "device.conf") << "inherit=minimal\n";
  SimPhoneOptions o = Options(dir.string());
  o.build_root = kTestDir + "/../../build-root.sh";
  SimPhone phone(o);
  AdbResult list = phone.Adb({"devices", "-l"});
  EXPECT_NE(list.out.find("model:Minimal_Phone"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("device:sim_minimal"), std::string::npos) << list.out;
  fs::remove_all(dir);
}

TEST_F(SimPhoneFaults, SlowCommandsMakeClientsTimeOut) {
  SimPhone phone(Options(MakeProfile("slow", false), {"--slow", "^dumpsys battery=30"}));
  AdbResult slow = phone.Adb({"shell", "dumpsys battery; echo late"}, "", 2);
  EXPECT_EQ(slow.out, "");
  EXPECT_NE(slow.status, 0);  // killed by the timeout
  // Other commands are unaffected, and the abandoned one never runs.
  EXPECT_EQ(phone.Adb({"shell", "echo quick"}).out, "quick\n");
  EXPECT_EQ(phone.Adb({"shell", "dumpsys  battery 2>/dev/null; echo ok"}).out, "ok\n");
}

TEST_F(SimPhoneFaults, PacedCommandsDeliverALineAtATime) {
  SimPhone phone(Options(MakeProfile("paced", false),
                         {"--pace", "^printf 'one=600", "--pace", "^printf 'a=0.01"}));
  // Held after its first line: a client that gives up meanwhile has that
  // line alone; the held output (some 50 KB, far less than a pipe and a
  // read buffer hold) keeps the command from going on, and the command
  // does not outlive the client.
  const std::string marker = "seq 1 10000";
  const std::string command = "printf 'one\\ntwo\\n'; " + marker + "; touch /data/local/tmp/through";
  AdbResult held = phone.Adb({"shell", command}, "", 5);
  EXPECT_EQ(held.out, "one\n");
  EXPECT_NE(held.status, 0);  // killed by the timeout
  EXPECT_TRUE(Eventually([&] { return CountProcesses(marker) == 0; }))
      << CountProcesses(marker) << " processes still run " << marker;
  EXPECT_FALSE(fs::exists(fs::path(phone.root()) / "data/local/tmp/through"));
  // Paced output arrives whole, byte for byte, over either shell service:
  // blank lines and an unfinished last line included.
  for (const char* service : {"shell", "exec-out"}) {
    SCOPED_TRACE(service);
    AdbResult whole = phone.Adb({service, "printf 'a\\nb\\n\\nc'"});
    EXPECT_EQ(whole.out, "a\nb\n\nc");
    EXPECT_EQ(whole.status, 0);
  }
}

}  // namespace
