// The harness's process runner reports what really happened, and refuses
// loudly when there was nothing to report.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>

#include "sim_phone.h"

namespace simdevice {
namespace {

TEST(RunProcess, ReportsStatusOutputAndTimeOut) {
  AdbResult r = RunProcess({"sh", "-c", "cat; echo err >&2; exit 3"}, {"PROBE=x"}, "in\n", 10);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "in\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(RunProcess({"sh", "-c", "printf %s \"$PROBE\""}, {"PROBE=a b"}, "", 10).out, "a b");
  EXPECT_EQ(RunProcess({"sleep", "30"}, {}, "", 0.3).status, 128 + 9);
}

TEST(RunProcess, ThrowsWhenTheProgramCannotBeStarted) {
  EXPECT_THROW(RunProcess({"simdevice-no-such-program"}, {}, "", 10), std::runtime_error);
}

#if defined(__x86_64__)
// From here on this process can make threads but no new process: fork,
// vfork and clone without CLONE_THREAD fail with EAGAIN, and clone3 (whose
// flags a filter cannot read) says it does not exist so that the C library
// falls back to clone.
void forbid_new_processes() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::exit(4);
  }
}

TEST(RunProcess, ThrowsWhenNoProcessCanBeMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        forbid_new_processes();
        try {
          AdbResult r = RunProcess({"true"}, {}, "", 10);
          std::fprintf(stderr, "reported status %d for a command that never ran\n", r.status);
          std::exit(1);
        } catch (const std::runtime_error& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::exit(0);
        }
      },
      ::testing::ExitedWithCode(0), "cannot run true");
}
#endif

}  // namespace
}  // namespace simdevice
