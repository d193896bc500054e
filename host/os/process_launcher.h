#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantor::os {

struct LaunchRequest {
  std::string exePath;
  // Handed over as separate items; no shell sees them.
  std::vector<std::string> arguments;
  std::string workingFolder;
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> environment;
};

// A group of processes that ends together: closing it (or destroying it)
// kills every process still in it.
class Job {
 public:
  virtual ~Job() = default;
  virtual void Close() = 0;
};

// A started child whose standard output and error come through one pipe;
// its standard input is the null device. Thread-safe except where noted.
class ChildProcess {
 public:
  // Exit codes as Windows reports them: 259 while alive.
  static constexpr std::uint32_t kStillActive = 259;

  virtual ~ChildProcess() = default;
  virtual int Pid() const = 0;
  // True once the child has ended, waiting at most `ms` (0: just look).
  virtual bool WaitMs(std::int64_t ms) = 0;
  // A normal exit gives its status; a death by SIGKILL or SIGTERM from
  // outside reads 1, by any other signal n 128 + n; after Terminate the
  // code given there. False when it cannot be read.
  virtual bool ExitCode(std::uint32_t* code) = 0;
  // Kills the child; its exit code reads `code`. 0 or a Windows error.
  virtual std::uint32_t Terminate(std::uint32_t code) = 0;
  // Blocks until output arrives (> 0), the output ends or the read is
  // cancelled (0). Called from one reader thread only.
  virtual std::size_t ReadOutput(char* buffer, std::size_t size) = 0;
  // Makes the current and every later ReadOutput return at once: output
  // already in the pipe first (a bounded amount), then 0.
  virtual void CancelRead() = 0;
  // Closes the host's end of the output pipe; call after the reader ended.
  virtual void CloseOutput() = 0;
};

// Starts children. Linux: exec without a shell and without copying this
// process's memory, in the job's process group, with only the three standard
// streams inherited and a parent-death signal (SIGKILL) that fires when the
// starting thread ends: start from a thread that lives as long as the host.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual std::uint32_t CreateJob(std::unique_ptr<Job>* out) = 0;
  // 0 or a Windows error (2 when the program is missing).
  virtual std::uint32_t Start(const LaunchRequest& request, Job& job, std::unique_ptr<ChildProcess>* out) = 0;
  // This process's environment as the programs it starts get it, "NAME=value"
  // each, in its order.
  virtual std::vector<std::string> HostEnvironment() = 0;
};

}  // namespace vantor::os
