// Runs the bridge against tiny fake `adb` scripts placed first on PATH.
#include "device_bridge/adb_bridge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "device_bridge/command_line.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace adbdeck {
namespace {

// Running and not merely a zombie waiting for its (possibly slow) reaper.
bool alive(pid_t pid) { return testing::process_runs(pid); }

class FakeAdb : public ::testing::Test {
 protected:
  // The fake's body; it sees adb's arguments as "$@".
  void script(const std::string& body) { adb_.script(body); }
  std::string read(const std::string& name) { return testing::read_file(dir_ / name); }

  testing::FakeAdb adb_;
  testing::ScopedEnv path_{{{"PATH", adb_.search_path()}}};
  const fs::path dir_ = adb_.dir();
  AdbBridge bridge_;
};

TEST_F(FakeAdb, OutcomesBecomeResultTexts) {
  struct Case {
    const char* body;
    CommandResult want;
  } cases[] = {
      {"exit 0", {"", false}},
      {"printf 'line\\n'", {"line\n", false}},                // nothing trimmed
      {"printf 'a\\r\\nb\\rc\\r\\n'", {"a\nb\nc\n", false}},  // CR LF and CR
      {"echo ignored >&2; echo out", {"out\n", false}},       // stderr of success dropped
      {"exit 1", {"Error: ", true}},                          // trailing blank kept
      {"echo 'error: device offline' >&2; exit 1", {"Error: error: device offline\n", true}},
      {"echo 'Error: is only text'", {"Error: is only text\n", false}},
      // pm and adb 29 print their reasons on standard output.
      {"echo 'Failure [not installed for 0]'; exit 1", {"Error: Failure [not installed for 0]\n", true}},
      {"echo 'adb: error: failed to copy' ; echo '  ' >&2; exit 1",
       {"Error: adb: error: failed to copy\n", true}},
      {"seq 1 100; printf 'Failure [DELETE_FAILED_INTERNAL_ERROR]\n\n'; exit 1",
       {"Error: 97\n98\n99\n100\nFailure [DELETE_FAILED_INTERNAL_ERROR]\n\n", true}},
      {"echo listing; echo 'ls: /data: Permission denied' >&2; exit 1",
       {"Error: ls: /data: Permission denied\n", true}},  // standard error first
      {"head -c 5000 /dev/zero | tr '\\0' x; exit 3",
       {"Error: " + std::string(kReasonBytes, 'x'), true}},
  };
  for (const auto& c : cases) {
    script(c.body);
    CommandResult r = bridge_.run_adb_command({"shell", "x"});
    EXPECT_EQ(r.text, c.want.text) << c.body;
    EXPECT_EQ(r.failed, c.want.failed) << c.body;
    if (r.failed) {
      EXPECT_EQ(r.failure, FailureKind::kExitStatus) << c.body;
    }
  }
  script("exit 13");
  EXPECT_EQ(bridge_.run_adb_command({"shell", "x"}).exit_status, 13);
}

TEST_F(FakeAdb, PassesWordsUnchangedAndFeedsInput) {
  script("for a in \"$@\"; do printf '<%s>' \"$a\"; done; cat");
  RunOptions options;
  options.input = "echo one\necho two\n";
  CommandResult r =
      bridge_.run_adb_command(device_shell_command("ls '/sdcard/a b'"), options);
  EXPECT_EQ(r.text, "<shell><ls '/sdcard/a b'>echo one\necho two\n");
}

TEST_F(FakeAdb, LargeOutputAndInputDoNotDeadlock) {
  script("cat; head -c 3000000 /dev/zero | tr '\\0' x");
  RunOptions options;
  options.input = std::string(2'000'000, 'i');
  CommandResult r = bridge_.run_adb_command({"shell", "cat"}, options);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.text.size(), 5'000'000u);
}

TEST_F(FakeAdb, FilteredLookupWithNoMatchIsEmpty) {
  script("exit 1");
  RunOptions lookup;
  lookup.empty_on_no_match = true;
  EXPECT_EQ(bridge_.run_adb_command({"shell", "x"}, lookup).text, "");
  EXPECT_FALSE(bridge_.run_adb_command({"shell", "x"}, lookup).failed);
  // Anything else is still a failure.
  script("echo 'grep: bad' >&2; exit 2");
  EXPECT_TRUE(bridge_.run_adb_command({"shell", "x"}, lookup).failed);
}

TEST_F(FakeAdb, TimeOutKillsTheProcessAndItsChildren) {
  script("echo $$ > \"$(dirname \"$0\")/pids\"; sleep 30 & echo $! >> \"$(dirname \"$0\")/pids\"; wait");
  RunOptions options;
  options.time_limit = std::chrono::seconds(1);
  auto start = std::chrono::steady_clock::now();
  CommandResult r = bridge_.run_adb_command({"shell", "sleep"}, options);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.text, "Error: Command timed out");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.failure, FailureKind::kTimedOut);
  EXPECT_LT(took, std::chrono::seconds(10));
  std::istringstream pids(read("pids"));
  pid_t pid;
  int count = 0;
  while (pids >> pid) {
    ++count;
    for (int i = 0; i < 200 && alive(pid); ++i) usleep(10000);
    EXPECT_FALSE(alive(pid)) << "process " << pid << " survived the time-out";
  }
  EXPECT_EQ(count, 2);
}

TEST_F(FakeAdb, EndAllCommandsStopsRunningOnes) {
  script("echo $$ > \"$(dirname \"$0\")/pids\"; sleep 30");
  CommandResult result;
  std::atomic<bool> returned{false};
  std::thread running([&] {
    result = bridge_.run_adb_command({"shell", "sleep"});
    returned = true;
  });
  for (int i = 0; i < 500 && read("pids").empty(); ++i) usleep(10000);
  auto start = std::chrono::steady_clock::now();
  // The script may print its pid before the runner has noted the new child
  // (an open bridge lets that one through), so ask again until it is back.
  for (int i = 0; i < 200 && !returned; ++i) {
    bridge_.end_all_commands();
    usleep(10000);
  }
  running.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(result.failed);
  EXPECT_FALSE(alive(std::stoi(read("pids"))));
}

TEST_F(FakeAdb, MissingAdb) {
  testing::Scratch empty;
  setenv("PATH", empty.dir().c_str(), 1);  // nothing called adb here
  CommandResult r = bridge_.run_adb_command({"devices"});
  EXPECT_EQ(r.text, "Error: ADB not found. Please ensure ADB is installed and in PATH.");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.failure, FailureKind::kNotFound);
  EXPECT_FALSE(bridge_.is_device_connected());
}

TEST_F(FakeAdb, PresenceFollowsTheListing) {
  script("printf 'List of devices attached\\nR58M1\\tdevice\\n\\n'");
  EXPECT_TRUE(bridge_.is_device_connected());
  script("printf 'List of devices attached\\nR58M1\\tunauthorized\\n\\n'");
  EXPECT_FALSE(bridge_.is_device_connected());
  script("printf 'List of devices attached\\nR58M1\\tdevice\\n'; exit 1");
  EXPECT_FALSE(bridge_.is_device_connected());
}

TEST_F(FakeAdb, PresenceAsksAboutTheDeviceAdbWillUse) {
  const char* outer = std::getenv("ANDROID_SERIAL");
  std::string saved = outer ? outer : "";
  script("printf 'List of devices attached\\nR58M1\\tdevice\\nR58M2\\toffline\\n\\n'");
  setenv("ANDROID_SERIAL", "R58M9", 1);  // not attached while another one is
  EXPECT_FALSE(bridge_.is_device_connected());
  setenv("ANDROID_SERIAL", "R58M2", 1);
  EXPECT_FALSE(bridge_.is_device_connected());
  setenv("ANDROID_SERIAL", "R58M1", 1);
  EXPECT_TRUE(bridge_.is_device_connected());
  unsetenv("ANDROID_SERIAL");
  EXPECT_TRUE(bridge_.is_device_connected());
  if (outer) setenv("ANDROID_SERIAL", saved.c_str(), 1);
}

// Every start of adb for a named device carries that device's server and
// serial, in every kind of command; the plain bridge adds nothing, so one
// device without named servers keeps today's command lines.
TEST_F(FakeAdb, DeviceViewsPrefixTheirTargetToEveryCommand) {
  script("for a in \"$@\"; do printf '<%s>' \"$a\"; done;"
         "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/starts\";"
         "[ \"$1\" = devices ] || [ \"$5\" = devices ] &&"
         " printf 'List of devices attached\\nR58M1\\tdevice\\n10.0.0.7:5555\\tunauthorized\\n'; exit 0");
  DeviceBridge& usb = bridge_.device({AdbServer{"lab-2", 5038}, "R58M1"});
  DeviceBridge& wifi = bridge_.device({AdbServer{"::1", 5037}, "10.0.0.7:5555"});
  EXPECT_EQ(&usb, &bridge_.device({AdbServer{"lab-2", 5038}, "R58M1"}));

  EXPECT_EQ(bridge_.run_adb_command({"shell", "id"}).text, "<shell><id>");
  EXPECT_EQ(usb.run_adb_command({"shell", "id"}).text, "<-H><lab-2><-P><5038><-s><R58M1><shell><id>");
  EXPECT_EQ(wifi.run_adb_command({"shell", "id"}).text,
            "<-H><[::1]><-P><5037><-s><10.0.0.7:5555><shell><id>");
  std::string streamed;
  usb.run_adb_command_streamed({"pull", "/a"}, [&](std::string_view c) {
    streamed += c;
    return true;
  });
  EXPECT_EQ(streamed, "<-H><lab-2><-P><5038><-s><R58M1><pull></a>");

  // Presence lists that server's devices and looks for that serial.
  std::ofstream(dir_ / "starts", std::ios::trunc);
  EXPECT_TRUE(usb.is_device_connected());
  EXPECT_FALSE(wifi.is_device_connected());
  EXPECT_EQ(read("starts"), "-H lab-2 -P 5038 devices\n-H [::1] -P 5037 devices\n");
}

// The scan's command line is fixed at build time; the device reaches its
// adb through the environment, which adb reads when no option names one.
TEST(HostShellScan, ReachesTheViewsDeviceThroughTheEnvironment) {
  AdbBridge bridge;
  DeviceBridge& view = bridge.device({AdbServer{"127.0.0.1", 5038}, "R58M1"});
  EXPECT_EQ(view.run_adb_command_scan("printf '%s|%s' \"$ADB_SERVER_SOCKET\" \"$ANDROID_SERIAL\"",
                                      std::chrono::seconds(5)),
            "tcp:127.0.0.1:5038|R58M1");
  DeviceBridge& local = bridge.device({std::nullopt, "emulator-5554"});
  EXPECT_EQ(local.run_adb_command_scan("printf '%s' \"$ANDROID_SERIAL\"", std::chrono::seconds(5)),
            "emulator-5554");
}

TEST_F(FakeAdb, StreamedCommandHandsOverOutputAndFailsLikeTheRunner) {
  script("printf 'a\\r\\nb\\n'; echo note >&2");
  std::string seen;
  CommandResult r = bridge_.run_adb_command_streamed({"shell", "x"}, [&](std::string_view c) {
    seen += c;
    return true;
  });
  EXPECT_EQ(r.text, "");
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(seen, "a\r\nb\n");  // raw: a download must arrive byte for byte
  script("echo 'error: closed' >&2; exit 1");
  r = bridge_.run_adb_command_streamed({"shell", "x"}, [](std::string_view) { return true; });
  EXPECT_EQ(r.text, "Error: error: closed\n");
  script("yes");
  r = bridge_.run_adb_command_streamed({"shell", "x"}, [](std::string_view) { return false; });
  EXPECT_EQ(r.text, "Error: Command stopped");
  EXPECT_EQ(r.failure, FailureKind::kStopped);
}

TEST_F(FakeAdb, OutputPastTheLimitIsAFailureWithAClearText) {
  script("yes");
  RunOptions options;
  options.output_limit = 4 << 20;
  CommandResult r = bridge_.run_adb_command({"shell", "x"}, options);
  EXPECT_EQ(r.text, "Error: Command output exceeded the limit of 4 MiB");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.failure, FailureKind::kOverLimit);
}

// Number of lines in the fake's pid file.
size_t lines_in(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST_F(FakeAdb, SaturatedBridgeAnswersBusyAndLongWorkHasItsOwnSlots) {
  script("echo $$ >> \"$(dirname \"$0\")/pids\"; sleep 30");
  AdbBridge bridge("adb", AdbLimits{2, 1, std::chrono::milliseconds(300)});
  std::vector<std::thread> running;
  for (int i = 0; i < 2; ++i) running.emplace_back([&] { bridge.run_adb_command({"shell", "x"}); });
  for (int i = 0; i < 500 && lines_in(read("pids")) < 2; ++i) usleep(10000);
  EXPECT_THROW(bridge.run_adb_command({"shell", "x"}), DeviceBusy);
  EXPECT_THROW(bridge.is_device_connected(), DeviceBusy);
  // Pages being full does not keep long work out, nor the other way round.
  running.emplace_back([&] {
    bridge.run_adb_command_streamed({"shell", "x"}, [](std::string_view) { return true; });
  });
  for (int i = 0; i < 500 && lines_in(read("pids")) < 3; ++i) usleep(10000);
  EXPECT_EQ(lines_in(read("pids")), 3u);
  EXPECT_THROW(bridge.run_adb_command_streamed({"shell", "x"},
                                               [](std::string_view) { return true; }),
               DeviceBusy);
  bridge.close();
  for (auto& t : running) t.join();
}

TEST_F(FakeAdb, TransfersTakeLongWorkSlotsNeverThePages) {
  script("case \"$1\" in pull) echo $$ >> \"$(dirname \"$0\")/pids\"; sleep 30;; *) echo page;; esac");
  AdbBridge bridge("adb", AdbLimits{1, 2, std::chrono::milliseconds(300)});
  RunOptions transfer;
  transfer.long_work = true;
  std::vector<std::thread> pulls;
  for (int i = 0; i < 2; ++i)
    pulls.emplace_back([&] { bridge.run_adb_command({"pull", "--", "/sdcard/a", "/tmp/a"}, transfer); });
  for (int i = 0; i < 500 && lines_in(read("pids")) < 2; ++i) usleep(10000);
  EXPECT_EQ(lines_in(read("pids")), 2u);
  // Slow transfers fill their own budget; the page still gets its slot.
  EXPECT_EQ(bridge.run_adb_command({"shell", "x"}).text, "page\n");
  EXPECT_THROW(bridge.run_adb_command({"pull", "--", "/sdcard/b", "/tmp/b"}, transfer), DeviceBusy);
  bridge.close();
  for (auto& t : pulls) t.join();
}

TEST_F(FakeAdb, SlotsHeldAsOneAreAllTakenOrNoneAndServeTheirCommands) {
  script("case \"$1\" in devices) printf 'List of devices attached\\nR58M1\\tdevice\\n';;"
         " slow) echo $$ >> \"$(dirname \"$0\")/pids\"; sleep 30;; *) echo page;; esac");
  AdbBridge bridge("adb", AdbLimits{4, 1, std::chrono::milliseconds(300)});
  auto hold = bridge.hold_slots(3);
  ASSERT_EQ(hold->count(), 3u);
  // Two more are not free at once: none is taken, the one free slot stays
  // free for a plain command.
  EXPECT_THROW(bridge.hold_slots(2), DeviceBusy);
  EXPECT_EQ(bridge.run_adb_command({"shell", "x"}).text, "page\n");
  // The last slot taken by a command that keeps running: the pages are full,
  // yet the commands and the presence test run under the hold need no slot
  // of their own.
  std::thread slow([&] { bridge.run_adb_command({"slow"}); });
  for (int i = 0; i < 500 && lines_in(read("pids")) < 1; ++i) usleep(10000);
  ASSERT_EQ(lines_in(read("pids")), 1u);
  EXPECT_THROW(bridge.run_adb_command({"shell", "x"}), DeviceBusy);
  RunOptions held;
  held.hold = hold.get();
  std::vector<std::future<std::string>> under;
  for (int i = 0; i < 3; ++i)
    under.push_back(std::async(std::launch::async, [&] { return bridge.run_adb_command({"shell", "x"}, held).text; }));
  for (auto& f : under) EXPECT_EQ(f.get(), "page\n");
  EXPECT_TRUE(bridge.is_device_connected_under(*hold));
  // A hold of another budget (long work's) is no page slot.
  RunOptions long_work;
  long_work.long_work = true;
  long_work.hold = hold.get();
  EXPECT_EQ(bridge.run_adb_command({"shell", "x"}, long_work).text, "page\n");
  // The slots come back when the hold ends.
  hold.reset();
  auto again = bridge.hold_slots(3);
  EXPECT_EQ(again->count(), 3u);
  again.reset();
  bridge.close();
  slow.join();
  // Closing lets a hold that waits go; what runs under it is stopped.
  AdbBridge waiting("adb", AdbLimits{4, 1, std::chrono::seconds(20)});
  auto blocker = waiting.hold_slots(3);
  std::thread closing_waiter([&] {
    usleep(100000);
    waiting.close();
  });
  auto let_go = waiting.hold_slots(2);
  EXPECT_EQ(let_go->count(), 0u);
  RunOptions under_let_go;
  under_let_go.hold = let_go.get();
  EXPECT_EQ(waiting.run_adb_command({"shell", "x"}, under_let_go).text, "Error: Command stopped");
  closing_waiter.join();
}

TEST_F(FakeAdb, CloseUnderLoadEndsEveryCommandAndEveryLaterOne) {
  script("echo $$ >> \"$(dirname \"$0\")/pids\"; sleep 30 & echo $! >> \"$(dirname \"$0\")/pids\"; wait");
  AdbBridge bridge("adb", AdbLimits{8, 2, std::chrono::seconds(5)});
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::thread> calls;
  auto note = [&](std::string text) {
    std::lock_guard lock(mutex);
    texts.push_back(std::move(text));
  };
  // More than the slots: some run, the rest wait for a slot.
  for (int i = 0; i < 12; ++i) {
    calls.emplace_back([&] { note(bridge.run_adb_command({"shell", "x"}).text); });
  }
  for (int i = 0; i < 3; ++i) {
    calls.emplace_back([&] {
      note(bridge.run_adb_command_streamed({"shell", "x"}, [](std::string_view) { return true; })
               .text);
    });
  }
  calls.emplace_back([&] { note(bridge.is_device_connected() ? "present" : "absent"); });
  // 8 page commands and 2 long ones running, two lines each.
  for (int i = 0; i < 1000 && lines_in(read("pids")) < 20; ++i) usleep(10000);
  ASSERT_EQ(lines_in(read("pids")), 20u);

  auto start = std::chrono::steady_clock::now();
  bridge.close();
  for (auto& t : calls) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(texts.size(), 16u);
  for (const auto& text : texts) {
    EXPECT_TRUE(text == "Error: Command stopped" || text == "absent") << text;
  }
  EXPECT_EQ(bridge.run_adb_command({"shell", "x"}).text, "Error: Command stopped");
  std::istringstream pids(read("pids"));
  pid_t pid;
  while (pids >> pid) {
    // Killed already; a helper may take a moment to be scheduled and die.
    for (int i = 0; i < 200 && alive(pid); ++i) usleep(10000);
    EXPECT_FALSE(alive(pid)) << "process " << pid << " outlived close()";
  }
}

// Nothing but a compile-time constant can name a host command line.
static_assert(!std::is_constructible_v<HostCommandLine, std::string>);
static_assert(!std::is_constructible_v<HostCommandLine, const char*>);
static_assert(!std::is_constructible_v<HostCommandLine, std::string_view>);

TEST(HostShellScan, TrimsOutputAndFailsWithStandardError) {
  AdbBridge bridge;
  EXPECT_EQ(bridge.run_adb_command_scan("printf '  abc def\\n\\n'", std::chrono::seconds(5)),
            "abc def");
  try {
    bridge.run_adb_command_scan("echo partial; echo 'it broke' >&2; exit 3",
                                std::chrono::seconds(5));
    FAIL() << "expected a failure";
  } catch (const BridgeError& e) {
    EXPECT_STREQ(e.what(), "it broke\n");
  }
  EXPECT_THROW(bridge.run_adb_command_scan("sleep 5", std::chrono::seconds(1)), BridgeError);
}

}  // namespace
}  // namespace adbdeck
