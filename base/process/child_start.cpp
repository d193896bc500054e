#include "base/process/child_start.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "base/process/own_scheduling.h"

#if defined(__sparc__)
#error "rt_sigaction takes its arguments in another order here: lay out the child's calls first"
#endif

namespace vantor::process {
namespace {

constexpr unsigned kCloseRangeCloexec = 1U << 2;
constexpr std::size_t kChildStack = 64 * 1024;
// Without /proc, the most descriptor numbers gone over: the kernel's default
// ceiling on any process's table (fs.nr_open), which no hard limit passes
// unless an administrator raised it. Going over it takes some milliseconds.
constexpr unsigned long long kMostDescriptorsWithoutProc = 1ULL << 20;
// Numbers asked about in one poll: 4 KiB of the child's 64 KiB stack.
constexpr unsigned long long kPollBatch = 512;

// The kernel's signal set: one bit per signal up to the highest, in whole
// 64-bit words (64 signals on most architectures, 128 on MIPS). glibc's
// sigset_t is larger everywhere, so one serves as the buffer.
constexpr std::size_t kSigsetBytes = (_NSIG - 1 + 63) / 64 * 8;
static_assert(sizeof(sigset_t) >= kSigsetBytes);

// The kernel's own sigaction: only the handler is read and only an all-zero one
// (SIG_DFL, no flags, empty mask) is written, so what matters is where the
// handler sits and that the buffer holds the kernel's whole record.
struct KernelSigaction {
#if defined(__mips__)
  unsigned int flags;
  sighandler_t handler;
#else
  sighandler_t handler;
  unsigned long flags;
#endif
  void (*restorer)();
  sigset_t mask;
};

struct Child {
  const ChildPlan* plan;
  pid_t parent;
  int report;  // receives errno when the exec does not happen; closed by it
};

// `fd` as descriptor `to`, kept open across execve.
__attribute__((no_sanitize("address", "undefined"))) void placeFd(int fd, int to) {
  if (fd < 0) {
    ::syscall(SYS_close, to);
  } else if (fd == to) {
    ::syscall(SYS_fcntl, to, F_SETFD, 0);
  } else {
    ::syscall(SYS_dup3, fd, to, 0);
  }
}

// One record of getdents64, as the kernel lays it out (8-byte aligned).
struct KernelDirent {
  unsigned long long inode;
  long long next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

struct KernelRlimit {
  unsigned long long current;
  unsigned long long most;
};

// Marks every descriptor from 3 up close-on-exec, in the first way the kernel
// allows: close_range (before Linux 5.9, or its flag before 5.11, it answers
// ENOSYS or EINVAL, and a sandbox's filter may refuse it), else each one
// /proc lists, else each open one below the hard descriptor limit. Raw system
// calls only, as childMain.
__attribute__((no_sanitize("address", "undefined"))) void closeOnExecFrom3() {
  if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) == 0) return;
  const long dir = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char records[2048];
    long got = 0;
    while ((got = ::syscall(SYS_getdents64, dir, records, sizeof records)) > 0) {
      for (long at = 0; at < got;) {
        const auto* record = reinterpret_cast<const KernelDirent*>(records + at);
        long fd = 0;
        const char* digit = record->name;
        for (; *digit >= '0' && *digit <= '9' && fd < (1L << 31); ++digit) fd = fd * 10 + (*digit - '0');
        // "." and ".." are no numbers; the listing's own descriptor closes below.
        if (*digit == '\0' && digit != record->name && fd >= 3 && fd != dir) {
          ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
        }
        at += record->length;
      }
    }
    ::syscall(SYS_close, dir);
    if (got == 0) return;
  }
  // Every number below the hard limit, not the soft one: a descriptor opened
  // before the soft limit was lowered stays open above it. poll tells which
  // numbers are open a batch at a time (one system call per number took
  // seconds over a million), in batches no larger than the soft limit, which
  // poll takes as its most.
  KernelRlimit limit{};
  unsigned long long end = kMostDescriptorsWithoutProc;
  unsigned long long batch = kPollBatch;
  if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0) {
    if (limit.most < end) end = limit.most;
    if (limit.current < batch) batch = limit.current;
  }
  if (batch == 0) batch = 1;
  pollfd numbers[kPollBatch];
  const timespec atOnce{};
  for (unsigned long long first = 3; first < end; first += batch) {
    const unsigned long long count = end - first < batch ? end - first : batch;
    for (unsigned long long i = 0; i < count; ++i) numbers[i] = {static_cast<int>(first + i), 0, 0};
    if (::syscall(SYS_ppoll, numbers, count, &atOnce, nullptr, 0) < 0) {
      // Not told: each number of the batch is marked.
      for (unsigned long long i = 0; i < count; ++i) numbers[i].revents = 0;
    }
    for (unsigned long long i = 0; i < count; ++i) {
      if ((numbers[i].revents & POLLNVAL) == 0) ::syscall(SYS_fcntl, numbers[i].fd, F_SETFD, FD_CLOEXEC);
    }
  }
}

// Runs on a stack of its own in the parent's memory, while the parent's thread
// waits for execve or the end: raw system calls only, nothing that allocates,
// locks or runs a handler of the parent's.
__attribute__((no_sanitize("address", "undefined"))) int childMain(void* arg) {
  const Child& child = *static_cast<const Child*>(arg);
  const ChildPlan& plan = *child.plan;
  if (plan.processGroup >= 0) ::syscall(SYS_setpgid, 0, plan.processGroup);
  ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // Another thread may have ended the parent before the signal was set; the
  // child was then handed to another parent and nothing will end it.
  if (::syscall(SYS_getppid) != child.parent) ::syscall(SYS_exit_group, 127);
  // Every signal arrives blocked. Handlers are the parent's code: none may run
  // here, so each caught signal goes back to its default before any is let in.
  for (int sig = 1; sig < _NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction old{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, kSigsetBytes) != 0) continue;
    if (old.handler == SIG_DFL || (old.handler == SIG_IGN && sig != SIGPIPE)) continue;
    const KernelSigaction fallback{};
    ::syscall(SYS_rt_sigaction, sig, &fallback, nullptr, kSigsetBytes);
  }
  const sigset_t none{};
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kSigsetBytes);
  placeFd(plan.input, 0);
  placeFd(plan.output, 1);
  placeFd(plan.error, 2);
  // Anything this process opened without O_CLOEXEC stays out of the child too.
  closeOnExecFrom3();
  if (plan.workingFolder == nullptr || ::syscall(SYS_chdir, plan.workingFolder) == 0) {
    ::syscall(SYS_execve, plan.path, plan.argv, plan.envp);
  }
  // errno here is the waiting thread's own, which it reads only when the start fails.
  const int err = errno;
  ::syscall(SYS_write, child.report, &err, sizeof err);
  ::syscall(SYS_exit_group, 127);
  return 127;
}

ChildStarted startHere(const ChildPlan& plan) {
  ChildStarted started;
  const auto fail = [&started](const char* call, int error) {
    started.pid = -1;
    started.call = call;
    started.error = error;
    return started;
  };
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail("pipe2", errno);
  const Child child{&plan, ::getpid(), report[1]};
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail("mmap", error);
  }
  // No handler of ours may run in the child before it has reset them all.
  sigset_t all;
  std::memset(&all, 0xff, sizeof all);
  sigset_t previous{};
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, kSigsetBytes);
  const pid_t pid = ::clone(childMain, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            const_cast<Child*>(&child));
  const int cloneError = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, kSigsetBytes);
  ::munmap(stack, kChildStack);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return fail("clone", cloneError);
  }
  int childError = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    // The child has ended after its report: reaped here, it is no one's.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail("execve", childError);
  }
  started.pid = pid;
  return started;
}

}  // namespace

ChildStarted StartChild(const ChildPlan& plan) {
  ChildStarted started;
  AtOwnScheduling([&] { started = startHere(plan); });
  return started;
}

}  // namespace vantor::process
