/*
 * Runs one child process inside a job and copies its output to the log on a thread of its own.
 * CreateStopEvent comes before Start, since the event's name goes into the launch spec; Start then
 * launches the process, begins a new log and starts the pump. Stop signals the event, waits,
 * terminates if needed and releases everything. The pump reads through m_process, so each path
 * joins it before that pointer is reset.
 */
#include "host/fastmode/core_process_runner.h"

#include <system_error>

#include "host/fastmode/core_launch_spec.h"
#include "host/fastmode/fast_mode_files.h"
#include "host/os/named_event.h"
#include "host/os/process_launcher.h"
#include "host/os/win_error.h"
#include "host/sysproxy/proxy_text.h"

namespace vantor::fastmode {
namespace {

std::string stepItem(std::string_view op, std::uint32_t err) {
  return "step=start_core op=" + std::string(op) + " err=" + std::to_string(err);
}

}  // namespace

CoreProcessRunner::CoreProcessRunner(os::HostServices services)
    : m_services(std::move(services)), m_log(*m_services.fileSystem) {}

CoreProcessRunner::~CoreProcessRunner() {
  std::string ignored;
  // Stop must run before the members go: destroying a std::thread that is still joinable calls
  // std::terminate.
  if (m_process || m_job) Stop(ignored);
  Detach();
}

bool CoreProcessRunner::CreateStopEvent(const std::string& normalizedName) {
  // The previous event is dropped first, so a failure leaves no old event that HasStopEvent would
  // report.
  m_stopEvent.reset();
  m_stopEventName.clear();
  if (normalizedName.empty() || !m_services.namedEvents) return false;
  std::unique_ptr<os::NamedEvent> event;
  if (m_services.namedEvents->Create(normalizedName, &event) != 0 || !event) return false;
  m_stopEvent = std::move(event);
  m_stopEventName = normalizedName;
  return true;
}

// A stop event made beforehand survives a failure here; the caller releases it through Stop.
bool CoreProcessRunner::Start(const CoreLaunchSpec& spec, std::string& detail) {
  os::ProcessLauncher& launcher = *m_services.processLauncher;
  std::unique_ptr<os::Job> job;
  if (const std::uint32_t e = launcher.CreateJob(&job)) {
    sysproxy::AppendDetailItem(detail, stepItem("create_job", e));
    return false;
  }
  os::LaunchRequest request;
  request.exePath = spec.exePath;
  request.arguments = spec.arguments;
  request.workingFolder = spec.workingFolder;
  request.environment = CoreEnvironmentBlock(launcher.HostEnvironment(), spec.addedEnvironment);
  std::unique_ptr<os::ChildProcess> process;
  if (const std::uint32_t e = launcher.Start(request, *job, &process)) {
    sysproxy::AppendDetailItem(detail, stepItem("create_process", e));
    job->Close();
    return false;
  }
  m_job = std::move(job);
  m_process = std::move(process);
  // Begin empties the tail, so it must come before the pump starts, or the kernel's first output
  // could be lost.
  m_log.Begin(FastModePaths::CoreLogFile(*m_services.environment),
              FastModePaths::OldCoreLogFile(*m_services.environment));
  try {
    m_pump = std::thread([this] { pump(); });
  } catch (const std::system_error& e) {
    // Without a reader the kernel would block on a full pipe: end it now.
    sysproxy::AppendDetailItem(detail, stepItem("create_thread", static_cast<std::uint32_t>(e.code().value())));
    m_process->Terminate(1);
    m_process->WaitMs(m_services.timing.stopAfterTerminateMs);
    m_process.reset();
    m_job->Close();
    m_job.reset();
    m_log.Close();
    return false;
  }
  return true;
}

void CoreProcessRunner::pump() {
  char buffer[4096];
  while (true) {
    const std::size_t n = m_process->ReadOutput(buffer, sizeof buffer);
    // Zero bytes end the thread, whether the output ended or CancelRead broke off the read.
    if (n == 0) return;
    m_log.Append(std::string_view(buffer, n));
  }
}

void CoreProcessRunner::Stop(std::string& detail) {
  const bool hadEvent = static_cast<bool>(m_stopEvent);
  if (m_stopEvent) {
    if (const std::uint32_t e = m_stopEvent->Set()) {
      sysproxy::AppendDetailItem(detail, "step=signal_stop op=set_event err=" + std::to_string(e));
    }
  }
  const os::TimingPolicy& t = m_services.timing;
  if (m_process) {
    // The result of this wait is not used; WaitMs(0) below asks whether the process has ended. The
    // wait length depends on whether an event exists, not on whether Set succeeded.
    m_process->WaitMs(hadEvent ? t.stopWithEventMs : t.stopWithoutEventMs);
    if (!m_process->WaitMs(0)) {
      m_process->Terminate(1);
      m_process->WaitMs(t.stopAfterTerminateMs);
    }
  }
  if (m_process) m_process->CancelRead();
  if (m_job) m_job->Close();
  // Detach joins the pump while m_process still exists; resetting the pointer first would leave
  // the thread reading through a dead object.
  Detach();
  m_process.reset();
  m_job.reset();
  m_stopEvent.reset();
  m_stopEventName.clear();
}

void CoreProcessRunner::Detach() {
  // The cancel comes before the join, because the pump leaves its loop only when ReadOutput
  // returns 0.
  if (m_process) m_process->CancelRead();
  if (m_pump.joinable()) m_pump.join();
  if (m_process) m_process->CloseOutput();
  m_log.Close();
}

void CoreProcessRunner::FinishOutput() {
  if (m_process) m_process->CancelRead();
  // After this join the thread is no longer joinable, so a later Stop or Detach skips it.
  if (m_pump.joinable()) m_pump.join();
}

bool CoreProcessRunner::IsAlive() { return m_process && !m_process->WaitMs(0); }

bool CoreProcessRunner::ReadExitCode(std::uint32_t* code) { return m_process && m_process->ExitCode(code); }

int CoreProcessRunner::Pid() const { return m_process ? m_process->Pid() : 0; }

}  // namespace vantor::fastmode
