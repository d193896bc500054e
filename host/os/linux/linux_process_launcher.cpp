/*
 * Starts child processes with their output on a pipe, and ties them to a job that can kill them
 * together. The first child started in a job gives it its process group, and later children are
 * started in that group. Start hands back a LinuxChildProcess, which owns the read end of the pipe
 * and collects the exit status. Waiting, exit codes and termination all go through reapLocked
 * under one mutex, so the status is taken from the kernel once and then remembered.
 */
#include "host/os/linux/linux_process_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/process/child_environment.h"
#include "base/process/child_start.h"
#include "host/os/win_error.h"

namespace vantor::os {
namespace {

class ProcessGroupJob final : public Job {
 public:
  ~ProcessGroupJob() override { Close(); }
  // The negative pid addresses the whole group. Clearing m_pgid makes a second Close, such as the
  // one from the destructor, send nothing, and m_closed makes adopt refuse children that arrive
  // later.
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
  // Keeps the first group it is given. A false result means the job was closed while the child was
  // starting, and the caller must then end that child itself.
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
    // If the system offers no pidfd, this is -1 and WaitMs falls back to short sleeps.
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

  // Checks at least once, so a limit of 0 is a plain test. The lock is held only for the check,
  // which lets another thread call Terminate or ExitCode during the wait.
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

  // A running child is also a success, with kStillActive as the code. After Terminate, the code
  // given there is reported instead of the signal that ended the child.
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
      // SIGKILL and SIGTERM read as exit code 1; others follow the shell's habit, so SIGSEGV,
      // number 11, gives 139.
      const int sig = WTERMSIG(m_status);
      *code = (sig == SIGKILL || sig == SIGTERM) ? 1u : static_cast<std::uint32_t>(128 + sig);
    } else {
      return false;
    }
    return true;
  }

  std::uint32_t Terminate(std::uint32_t code) override {
    std::lock_guard lock(m_mutex);
    // Until the child is reaped its pid cannot be reused, so checking and killing under one lock
    // keeps the signal from reaching an unrelated process.
    if (reapLocked()) return kErrorAccessDenied;
    if (::kill(m_pid, SIGKILL) != 0) return Win32FromErrno(errno);
    m_terminated = true;
    m_terminateCode = code;
    return 0;
  }

  // Blocks until there is output, the end of the pipe or a cancel; 0 stands for the end, an error
  // or a finished cancel. CloseOutput changes m_output without a lock, so it must not run during a
  // read.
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
      // Nothing reads this eventfd back, so a cancel stays in force for all later reads.
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
  }

  void CloseOutput() override {
    if (m_output >= 0) ::close(m_output);
    m_output = -1;
  }

 private:
  // Needs m_mutex held. It does not block, and once m_reaped is set it leaves waitpid alone, since
  // the pid may by then belong to another process.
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

}  // namespace

std::uint32_t LinuxProcessLauncher::CreateJob(std::unique_ptr<Job>* out) {
  *out = std::make_unique<ProcessGroupJob>();
  return 0;
}

std::vector<std::string> LinuxProcessLauncher::HostEnvironment() { return process::childEnvironment(); }

std::uint32_t LinuxProcessLauncher::Start(const LaunchRequest& request, Job& job, std::unique_ptr<ChildProcess>* out) {
  auto* group = dynamic_cast<ProcessGroupJob*>(&job);
  if (group == nullptr) return kErrorGenFailure;
  if (::access(request.exePath.c_str(), X_OK) != 0) return Win32FromErrno(errno);

  // Everything the child touches is built before it starts.
  std::vector<char*> argv;
  // These arrays point into the strings of the request, so the request must stay unchanged until
  // the child has been started.
  argv.push_back(const_cast<char*>(request.exePath.c_str()));
  for (const auto& a : request.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : request.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return Win32FromErrno(errno);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // 0 for the first child of a job, whose own pid is then recorded as the group below.
  const pid_t pgid = group->group();
  process::ChildPlan plan;
  plan.path = request.exePath.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.workingFolder = request.workingFolder.empty() ? nullptr : request.workingFolder.c_str();
  plan.input = null;
  plan.output = output[1];
  plan.error = output[1];
  plan.processGroup = pgid;
  const process::ChildStarted started = process::StartChild(plan);
  ::close(output[1]);
  if (null >= 0) ::close(null);
  if (started.pid < 0) {
    ::close(output[0]);
    return Win32FromErrno(started.error);
  }
  const pid_t pid = started.pid;
  // Close may have run since the group was read, and its signal may have missed this child. It is
  // killed here and waited for, so that no zombie remains.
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
