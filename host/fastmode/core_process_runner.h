#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/fastmode/core_log.h"
#include "host/os/host_services.h"

namespace vantor::os {
class ChildProcess;
class Job;
class NamedEvent;
}  // namespace vantor::os

namespace vantor::fastmode {

struct CoreLaunchSpec;

// The quick-mode kernel as a child process: its job, its stop event, the
// thread that pumps its output into the CoreLog, and the stop sequence.
// Not thread-safe: the controller calls it under its own mutex; only the
// pump thread runs beside it, and it touches nothing but the log.
class CoreProcessRunner final {
 public:
  explicit CoreProcessRunner(os::HostServices services);
  ~CoreProcessRunner();
  CoreProcessRunner(const CoreProcessRunner&) = delete;
  CoreProcessRunner& operator=(const CoreProcessRunner&) = delete;

  // Creates the stop event under the normalized name; false (and no event)
  // when it cannot be made or the name is in use.
  bool CreateStopEvent(const std::string& normalizedName);
  bool HasStopEvent() const { return static_cast<bool>(m_stopEvent); }
  // Starts the kernel; a failure appends "step=start_core op=<op> err=<n>"
  // to `detail` and leaves nothing running.
  bool Start(const CoreLaunchSpec& spec, std::string& detail);
  // Signal, wait, force, clean up. Never fails; may append an item.
  void Stop(std::string& detail);
  // Stops reading the output and closes the log; the kernel keeps running.
  void Detach();
  // For a kernel that has ended: takes in what it printed last and ends the
  // reading, so host lines come after the kernel's own. The log stays open.
  void FinishOutput();

  bool HasProcess() const { return static_cast<bool>(m_process); }
  // A process exists and has not ended.
  bool IsAlive();
  bool ReadExitCode(std::uint32_t* code);
  int Pid() const;
  CoreLog& Log() { return m_log; }

 private:
  void pump();

  os::HostServices m_services;
  CoreLog m_log;
  std::unique_ptr<os::Job> m_job;
  std::unique_ptr<os::ChildProcess> m_process;
  std::unique_ptr<os::NamedEvent> m_stopEvent;
  std::string m_stopEventName;
  std::thread m_pump;
};

}  // namespace vantor::fastmode
