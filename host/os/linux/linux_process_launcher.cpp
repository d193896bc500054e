#include "host/os/linux/linux_process_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/os/win_error.h"

extern char** environ;

namespace vantor::os {
namespace {

constexpr unsigned kCloseRangeCloexec = 1U << 2;
constexpr std::size_t kChildStack = 64 * 1024;

class ProcessGroupJob final : public Job {
 public:
  ~ProcessGroupJob() override { Close(); }
  void Close() override {
    std::lock_guard lock(m_mutex);
    if (m_pgid > 0) ::kill(-m_pgid, SIGKILL);
    m_pgid = 0;
    m_closed = true;
  }
  // The group of the first child started in this job; 0 before.
  pid_t group() {
    std::lock_guard lock(m_mutex);
    return m_pgid;
  }
  bool adopt(pid_t pgid) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    if (m_pgid == 0) m_pgid = pgid;
    return true;
  }

 private:
  std::mutex m_mutex;
  pid_t m_pgid = 0;
  bool m_closed = false;
};

class LinuxChildProcess final : public ChildProcess {
 public:
  LinuxChildProcess(pid_t pid, int outputFd) : m_pid(pid), m_output(outputFd) {
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~LinuxChildProcess() override {
    {
      std::lock_guard lock(m_mutex);
      reapLocked();
    }
    if (m_pidfd >= 0) ::close(m_pidfd);
    if (m_wake >= 0) ::close(m_wake);
    CloseOutput();
  }

  int Pid() const override { return m_pid; }

  bool WaitMs(std::int64_t ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      {
        std::lock_guard lock(m_mutex);
        if (reapLocked()) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      if (m_pidfd >= 0) {
        pollfd p{m_pidfd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(left, 5)));
      }
    }
  }

  bool ExitCode(std::uint32_t* code) override {
    std::lock_guard lock(m_mutex);
    if (!reapLocked()) {
      *code = kStillActive;
      return true;
    }
    if (m_terminated) {
      *code = m_terminateCode;
    } else if (WIFEXITED(m_status)) {
      *code = static_cast<std::uint32_t>(WEXITSTATUS(m_status));
    } else if (WIFSIGNALED(m_status)) {
      const int sig = WTERMSIG(m_status);
      *code = (sig == SIGKILL || sig == SIGTERM) ? 1u : static_cast<std::uint32_t>(128 + sig);
    } else {
      return false;
    }
    return true;
  }

  std::uint32_t Terminate(std::uint32_t code) override {
    std::lock_guard lock(m_mutex);
    if (reapLocked()) return kErrorAccessDenied;
    if (::kill(m_pid, SIGKILL) != 0) return Win32FromErrno(errno);
    m_terminated = true;
    m_terminateCode = code;
    return 0;
  }

  std::size_t ReadOutput(char* buffer, std::size_t size) override {
    while (true) {
      if (m_output < 0) return 0;
      pollfd fds[2] = {{m_output, POLLIN, 0}, {m_wake, POLLIN, 0}};
      const int n = ::poll(fds, m_wake >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 0;
      if (m_wake >= 0 && (fds[1].revents & POLLIN)) {
        // Cancelled: hand over what is already in the pipe, a bounded number
        // of chunks, so a writer that never pauses cannot hold the reader.
        if (!(fds[0].revents & POLLIN) || ++m_readsAfterCancel > kReadsAfterCancel) return 0;
      }
      const ssize_t got = ::read(m_output, buffer, size);
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
  }

  void CancelRead() override {
    if (m_wake >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
  }

  void CloseOutput() override {
    if (m_output >= 0) ::close(m_output);
    m_output = -1;
  }

 private:
  bool reapLocked() {
    if (m_reaped) return true;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_reaped = true;
      m_status = status;
    } else if (r < 0 && errno == ECHILD) {
      // Reaped elsewhere: nothing more can be learned.
      m_reaped = true;
      m_status = 0;
    }
    return m_reaped;
  }

  const pid_t m_pid;
  int m_output;
  int m_pidfd = -1;
  int m_wake = -1;
  std::mutex m_mutex;
  bool m_reaped = false;
  int m_status = 0;
  bool m_terminated = false;
  std::uint32_t m_terminateCode = 0;
  static constexpr int kReadsAfterCancel = 16;
  int m_readsAfterCancel = 0;
};

// What the child of Start needs, all made before it runs: it shares the
// parent's memory until execve and may only make system calls.
struct ChildPlan {
  char* const* argv;
  char* const* envp;
  const char* workdir;
  pid_t pgid;
  pid_t parent;
  int null;
  int output;
  int failure;
};

// The kernel's own sigaction layout begins with the handler on every Linux
// architecture; the rest is only ever zero (SIG_DFL, no flags, empty mask).
struct KernelSigaction {
  sighandler_t handler;
  unsigned long rest[7];
};
constexpr long kSigsetBytes = _NSIG / 8;

// `fd` as descriptor `to`, kept open across execve.
[[gnu::no_sanitize("address", "undefined")]] long placeFd(int fd, int to) {
  if (fd == to) return ::syscall(SYS_fcntl, to, F_SETFD, 0);
  return ::syscall(SYS_dup3, fd, to, 0);
}

// Runs on a stack of its own in the parent's memory, while the parent's
// thread waits for execve or the end: raw system calls only, nothing that
// allocates, locks or runs a handler of the parent's.
[[gnu::no_sanitize("address", "undefined")]] int childMain(void* arg) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
  ::syscall(SYS_setpgid, 0, plan.pgid);
  ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::syscall(SYS_getppid) != plan.parent) ::syscall(SYS_exit_group, 127);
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
  const std::uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kSigsetBytes);
  if (plan.null >= 0) placeFd(plan.null, 0);
  else ::syscall(SYS_close, 0);
  placeFd(plan.output, 1);
  placeFd(plan.output, 2);
  // Anything the host opened without O_CLOEXEC stays out of the child too.
  ::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec);
  if (plan.workdir == nullptr || ::syscall(SYS_chdir, plan.workdir) == 0) {
    ::syscall(SYS_execve, plan.argv[0], plan.argv, plan.envp);
  }
  // errno here is the waiting thread's own, which it reads only when the start fails.
  const int err = errno;
  ::syscall(SYS_write, plan.failure, &err, sizeof err);
  ::syscall(SYS_exit_group, 127);
  return 127;
}

}  // namespace

std::uint32_t LinuxProcessLauncher::CreateJob(std::unique_ptr<Job>* out) {
  *out = std::make_unique<ProcessGroupJob>();
  return 0;
}

std::vector<std::string> LinuxProcessLauncher::HostEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

std::uint32_t LinuxProcessLauncher::Start(const LaunchRequest& request, Job& job, std::unique_ptr<ChildProcess>* out) {
  auto* group = dynamic_cast<ProcessGroupJob*>(&job);
  if (group == nullptr) return kErrorGenFailure;
  if (::access(request.exePath.c_str(), X_OK) != 0) return Win32FromErrno(errno);

  // Everything the child touches is built before it starts.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.exePath.c_str()));
  for (const auto& a : request.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : request.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* workdir = request.workingFolder.empty() ? nullptr : request.workingFolder.c_str();

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return Win32FromErrno(errno);
  int failure[2];
  if (::pipe2(failure, O_CLOEXEC) != 0) {
    const std::uint32_t e = Win32FromErrno(errno);
    ::close(output[0]);
    ::close(output[1]);
    return e;
  }
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pgid = group->group();
  const ChildPlan plan{argv.data(), envp.data(), workdir, pgid, ::getpid(), null, output[1], failure[1]};

  // The child borrows this process's memory until its exec instead of a copy:
  // copying the page tables of a large host, and the copy-on-write faults of
  // every thread afterwards, would hold the host's loop for tens of ms.
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  pid_t pid = -1;
  int startErrno = ENOMEM;
  if (stack != MAP_FAILED) {
    // No handler of ours may run in the child before it has reset them all.
    const std::uint64_t all = ~std::uint64_t{0};
    std::uint64_t previous = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, kSigsetBytes);
    pid = ::clone(childMain, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                  const_cast<ChildPlan*>(&plan));
    startErrno = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, kSigsetBytes);
    ::munmap(stack, kChildStack);
  }
  ::close(output[1]);
  ::close(failure[1]);
  if (null >= 0) ::close(null);
  if (pid < 0) {
    ::close(output[0]);
    ::close(failure[0]);
    return Win32FromErrno(startErrno);
  }
  ::setpgid(pid, pgid == 0 ? pid : pgid);
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(failure[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(failure[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    ::waitpid(pid, nullptr, 0);
    ::close(output[0]);
    return Win32FromErrno(childErr);
  }
  if (!group->adopt(pgid == 0 ? pid : pgid)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(output[0]);
    return kErrorAccessDenied;
  }
  *out = std::make_unique<LinuxChildProcess>(pid, output[0]);
  return 0;
}

}  // namespace vantor::os
