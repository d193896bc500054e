#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/process/child_start.h"

namespace vantor::process {
namespace {

// A signal mask field of /proc/<pid>/status ("SigBlk" …) as a number.
std::uint64_t statusMask(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "no " << name;
  return 0;
}

std::uint64_t bit(int sig) { return std::uint64_t{1} << (sig - 1); }

// A child that sleeps for ten minutes, with no environment and nothing as 0-2.
ChildStarted startSleeping() {
  char program[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {program, seconds, nullptr};
  char* envp[] = {nullptr};
  ChildPlan plan;
  plan.path = program;
  plan.argv = argv;
  plan.envp = envp;
  return StartChild(plan);
}

void endChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The highest signals sit in the top word of the kernel's signal set: a set
// read or written short of its size would leave them as the caller had them.
TEST(StartChild, TheChildStartsWithEverySignalLetInAndNoHandlerOfTheCallers) {
  const int caught = SIGRTMAX;
  const int blocked = SIGRTMAX - 1;
  const int ignored = SIGRTMAX - 2;
  struct sigaction handler{};
  handler.sa_handler = [](int) {};
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before[3]{};
  ::sigaction(caught, &handler, &before[0]);
  ::sigaction(ignored, &ignore, &before[1]);
  ::sigaction(SIGPIPE, &ignore, &before[2]);
  sigset_t mask;
  ::sigemptyset(&mask);
  ::sigaddset(&mask, blocked);
  sigset_t callerMask;
  ::pthread_sigmask(SIG_BLOCK, &mask, &callerMask);

  const ChildStarted started = startSleeping();

  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, &callerMask, &now);
  ::sigaction(caught, &before[0], nullptr);
  ::sigaction(ignored, &before[1], nullptr);
  ::sigaction(SIGPIPE, &before[2], nullptr);
  ASSERT_GT(started.pid, 0) << started.call << " " << started.error;
  // The caller's mask is as it was.
  EXPECT_TRUE(::sigismember(&now, blocked));
  EXPECT_FALSE(::sigismember(&now, caught));

  EXPECT_EQ(statusMask(started.pid, "SigBlk"), 0u);
  EXPECT_EQ(statusMask(started.pid, "SigCgt"), 0u);
  const std::uint64_t childIgnores = statusMask(started.pid, "SigIgn");
  EXPECT_NE(childIgnores & bit(ignored), 0u);
  EXPECT_EQ(childIgnores & bit(SIGPIPE), 0u);
  endChild(started.pid);
}

TEST(StartChild, WhatStopsTheExecIsReportedAndLeavesNoChild) {
  char program[] = "/nonexistent/program";
  char* argv[] = {program, nullptr};
  char* envp[] = {nullptr};
  ChildPlan plan;
  plan.path = program;
  plan.argv = argv;
  plan.envp = envp;
  const ChildStarted started = StartChild(plan);
  EXPECT_EQ(started.pid, -1);
  EXPECT_EQ(started.error, ENOENT);
  EXPECT_STREQ(started.call, "execve");
  // Reaped by the start: nothing is left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#endif

#if defined(__x86_64__) || defined(__aarch64__)
// From here on this process, and every child it starts, gets `error` from
// close_range, as under a kernel before 5.9 or a sandbox's filter; with
// `noProc`, every open of a folder fails as if /proc were not mounted.
bool refuseCloseRange(int error, bool noProc) {
  // The low half of the flags argument (little-endian).
  constexpr std::uint32_t kFlagsAt = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
  sock_filter steps[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsAt),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, noProc ? O_DIRECTORY : 0u, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(steps)), steps};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Run in a process of its own (the filter stays for good): starts a child with
// descriptors open without close-on-exec, among them 10, 251 and 1000, and
// ends with 0 when the child holds none of them, else with 1 (what it holds
// on stderr), or 2 and 3 when the test could not be set up. With
// `lowerSoftLimit`, the soft descriptor limit is lowered below 251 once they
// are open.
[[noreturn]] void startWithCloseRangeRefused(int error, bool noProc, bool lowerSoftLimit) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int held = ::memfd_create("held-by-parent", 0);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const int highest = static_cast<int>(std::min<rlim_t>(1000, limit.rlim_cur - 1));
  if (proc < 0 || held < 0 || ::dup2(held, 10) != 10 || ::dup2(held, 251) != 251 || ::dup2(held, highest) != highest) {
    std::_Exit(2);
  }
  if (lowerSoftLimit) {
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
  }
  if (!refuseCloseRange(error, noProc)) std::_Exit(3);
  const ChildStarted started = startSleeping();
  if (started.pid <= 0) std::_Exit(2);
  // Opened as a plain file: the filter refuses folders.
  const std::string fds = std::to_string(started.pid) + "/fd";
  const int listing = ::openat(proc, fds.c_str(), O_RDONLY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) std::_Exit(2);
  int code = 0;
  while (const dirent* entry = ::readdir(dir)) {
    char target[256] = {};
    if (::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1) < 0) continue;
    if (std::strstr(target, "held-by-parent") != nullptr) {
      std::fprintf(stderr, "the child holds %s as %s\n", target, entry->d_name);
      code = 1;
    }
  }
  endChild(started.pid);
  std::_Exit(code);
}

// Whatever way the kernel leaves to close them, no descriptor of the
// caller's reaches the program, close_range or not.
TEST(StartChild, TheChildHoldsNoDescriptorOfTheCallersWhereCloseRangeIsRefused) {
  struct Case {
    const char* why;
    int error;
    bool noProc;
    bool lowerSoftLimit;
  };
  const Case cases[] = {
      {"a kernel before 5.9", ENOSYS, false, false},
      {"a sandbox that forbids it", EPERM, false, false},
      {"a kernel that knows the call but not its flag", EINVAL, false, false},
      {"no /proc either", ENOSYS, true, false},
      {"no /proc, and descriptors above a soft limit lowered since", ENOSYS, true, true},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    EXPECT_EXIT(startWithCloseRangeRefused(c.error, c.noProc, c.lowerSoftLimit), testing::ExitedWithCode(0), "")
        << c.why;
  }
}
#endif

}  // namespace
}  // namespace vantor::process
