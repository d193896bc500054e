/*
 * Switches quick mode on and off: it starts the kernel on a free loopback port, points the system
 * proxy at it and keeps both in step. Enable writes the config, launches, probes and only then
 * applies the proxy; Disable goes the other way, restoring the proxy before it stops the kernel.
 * Status also does work, cleaning up after a dead kernel and reasserting a proxy that was changed.
 * m_mutex guards the state, with atomic copies for a Status call that cannot get it. The gate's
 * mutex is taken after m_mutex, never before.
 */
#include "host/fastmode/fast_mode_controller.h"

#include <algorithm>

#include "host/common/quit_gate.h"
#include "host/fastmode/core_config_writer.h"
#include "host/fastmode/core_launch_spec.h"
#include "host/fastmode/core_outcome.h"
#include "host/fastmode/core_process_runner.h"
#include "host/fastmode/fast_mode_files.h"
#include "host/os/file_system.h"
#include "host/os/linux/linux_host_services.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/proxy_text.h"

namespace vantor::fastmode {
namespace {

// Shared by all reasons to retry, so a changed port and a dropped stop event draw on the same
// five.
constexpr int kMaxAttempts = 5;

std::string stepItem(std::string_view step, std::string_view op, std::uint64_t err) {
  return "step=" + std::string(step) + " op=" + std::string(op) + " err=" + std::to_string(err);
}

// "/a/b/config.json" gives "/a/b"; a path without a slash gives an empty string.
std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

FastModeController::FastModeController(os::HostServices services, host::QuitGate& gate, std::string stopEventWord,
                                       std::vector<std::int32_t> candidatePorts)
    : m_services(std::move(services)),
      m_gate(gate),
      m_stopEventWord(std::move(stopEventWord)),
      m_candidatePorts(std::move(candidatePorts)),
      m_proxy(m_services),
      m_runner(std::make_unique<CoreProcessRunner>(m_services)) {}

FastModeController::~FastModeController() = default;

FastModeController& FastModeController::Instance() {
  // Never deleted, so the destructor, and with it the runner's Stop, does not run when the process
  // exits.
  static FastModeController* controller = new FastModeController(os::MakeLinuxHostServices(), host::QuitGate::Instance());
  return *controller;
}

std::vector<std::string> FastModeController::bypass() const {
  return {FastModeBypassList.begin(), FastModeBypassList.end()};
}

int FastModeController::CorePid() {
  std::lock_guard lock(m_mutex);
  return m_runner->Pid();
}

void FastModeController::removeConfig() {
  // config.json holds the control secret and the nodes' credentials: it
  // lives only while a kernel may read it.
  const std::string config = FastModePaths::ConfigFile(*m_services.environment);
  if (config.empty()) return;
  m_services.fileSystem->Delete(config);
  // The fixed temporary name of older runs.
  m_services.fileSystem->Delete(config + ".tmp");
}

void FastModeController::RemoveLeftoverConfig() {
  std::lock_guard lock(m_mutex);
  // With a kernel present the file stays, since that kernel may still read it.
  if (!m_on && !m_runner->HasProcess()) removeConfig();
}

// Needs m_mutex held. The kernel goes first and its config after it. The proxy is not touched and
// m_port becomes 0, so a caller that has to restore the proxy must do so before this. m_exitKind
// is left to the caller too.
void FastModeController::stopSequence(std::string& detail) {
  m_runner->Stop(detail);
  removeConfig();
  m_runningConfig.clear();
  m_on = false;
  m_port = 0;
  m_atomicOn = false;
  m_atomicPort = 0;
  m_proxyOurs = false;
  m_guard = {};
}

// Holds m_mutex for the whole start, including waits and retries. Each quitting() check is a point
// where a session end can stop the work before the next lasting step.
FastModeResult FastModeController::Enable(std::string_view config, std::int32_t preferredPort) {
  std::lock_guard lock(m_mutex);
  m_exitKind = static_cast<int>(CoreExitKind::None);
  FastModeResult r;
  const auto quitting = [this] { return m_gate.IsQuitting(); };

  if (m_on) {
    if (m_runner->IsAlive()) {
      // A different configuration would name another control port and
      // secret than the running kernel uses: refuse it rather than claim it.
      const ConfigRewrite same = CoreConfigWriter::Rewrite(config, m_port);
      // The rewrite uses m_port, so equal input gives equal text. preferredPort plays no part
      // here: a caller asking for another port is told the running one.
      r.ok = same.ok && same.text == m_runningConfig;
      r.code = "already_on";
      r.port = m_port;
      return r;
    }
    // Marked on, but the kernel has died: the proxy is restored while m_port still names its port,
    // then the start goes on as from off.
    m_proxy.Restore({m_port}, false);
    stopSequence(r.detail);
  }
  if (quitting()) {
    r.code = "app_quitting";
    sysproxy::AppendDetailItem(r.detail, "session ending: not starting fast-mode core");
    return r;
  }

  std::vector<std::int32_t> ports = m_candidatePorts;
  if (preferredPort > 0) {
    // The preferred port moves to the front without appearing twice: 10, 20, 30 with 20 preferred
    // becomes 20, 10, 30. Zero or less leaves the list as it is.
    ports.erase(std::remove(ports.begin(), ports.end(), preferredPort), ports.end());
    ports.insert(ports.begin(), preferredPort);
  }
  std::vector<bool> freeBits;
  // freeBits runs parallel to ports and is filled once; retries use these answers and do not test
  // again.
  for (const std::int32_t p : ports) freeBits.push_back(sysproxy::FastModePorts::IsFree(*m_services.loopbackNet, p));
  std::int32_t port = sysproxy::FastModePorts::FirstFree(ports, freeBits);
  if (port < 0) {
    r.code = "no_free_port";
    return r;
  }
  // Retries move forward from this index, so a port that failed is not tried again.
  std::size_t index = static_cast<std::size_t>(std::find(ports.begin(), ports.end(), port) - ports.begin());

  const std::string hostDir = FastModePaths::HostExeDir(*m_services.selfInfo);
  const std::string configPath = FastModePaths::ConfigFile(*m_services.environment);
  if (hostDir.empty() || configPath.empty()) {
    r.code = "paths_failed";
    return r;
  }
  os::FileAttributes attributes;
  // A directory of that name does not count as the kernel. The result is used only inside the
  // loop, once the config has been written.
  const bool corePresent =
      m_services.fileSystem->Attributes(hostDir + "/" + std::string(FastModePaths::kCoreExeName), &attributes) == 0 &&
      !attributes.directory;

  // Also works before anything has started: Stop passes over what does not exist, and a config
  // from an earlier run is removed.
  const auto cancelled = [&]() {
    stopSequence(r.detail);
    r.code = "app_quitting";
    sysproxy::AppendDetailItem(r.detail, "session ending: cancelled fast-mode startup");
    return r;
  };
  // cleanUp is false for steps that fail before this attempt has a config or a kernel in place; a
  // previous attempt was already cleaned up before its retry.
  const auto failWith = [&](std::string code, const std::string& item, bool cleanUp) {
    if (cleanUp) stopSequence(r.detail);
    r.code = std::move(code);
    sysproxy::AppendDetailItem(r.detail, item);
    return r;
  };

  bool withoutStopEvent = false;
  if (quitting()) return cancelled();
  std::string policy;
  if (!sysproxy::ProxyPolicyProbe::CheckForQuickMode(*m_services.registry, &policy)) {
    return failWith(policy, stepItem("check_policy", "policy", 0), false);
  }
  // A retry starts again from the configuration: the policy was checked once.
  for (int attempt = 0;; ++attempt) {
    if (quitting()) return cancelled();
    // The text depends on the port, so each attempt rewrites the caller's config and not the last
    // result.
    const ConfigRewrite rewritten = CoreConfigWriter::Rewrite(config, port);
    if (!rewritten.ok) {
      // The err field is unsigned, so a negative offset is reported as 0.
      return failWith(std::string(ConfigStatusName(rewritten.status)),
                      stepItem("write_config", "rewrite",
                               static_cast<std::uint64_t>(std::max<std::int64_t>(rewritten.errorOffset, 0))),
                      false);
    }
    if (const std::uint32_t e = EnsureDirectoryTree(*m_services.fileSystem, parentFolder(configPath))) {
      return failWith("write_config_failed", stepItem("write_config", "mkdir", e), false);
    }
    std::uint32_t writeError = 0;
    // Armed before the write, so the file is never on disk without its removal being arranged.
    ConfigRemovalAtExit::Arm(configPath);
    if (!AtomicFileWrite(*m_services.fileSystem, configPath, rewritten.text, &writeError)) {
      return failWith("write_config_failed", stepItem("write_config", "write", writeError), false);
    }

    if (quitting()) return cancelled();
    if (!corePresent) return failWith("core_missing", stepItem("start_core", "exe_missing", 0), true);
    bool stopEventUsed = false;
    std::string stopName;
    if (!withoutStopEvent && StopEventName::Normalize(StopEventName::Base(m_stopEventWord), &stopName, nullptr)) {
      // A failure here is not an error: the kernel starts without the event, and Stop then uses
      // the wait meant for that case.
      stopEventUsed = m_runner->CreateStopEvent(stopName);
    }
    CoreLaunchInput input;
    input.exeFolder = hostDir;
    input.configPath = configPath;
    input.port = port;
    if (stopEventUsed) input.stopEventName = stopName;
    const CoreLaunchSpec spec = CoreLaunchSpec::Build(input);
    if (!spec.ok) return failWith(spec.code, "", true);
    // Start has already put the failing operation into r.detail, so no item is added.
    if (!m_runner->Start(spec, r.detail)) return failWith("core_spawn_failed", "", true);
    m_port = port;

    if (quitting()) return cancelled();
    const os::TimingPolicy& t = m_services.timing;
    ProbeResult probe = ProbeResult::Short;
    std::int64_t waited = 0;
    // Each probe may itself wait up to its time-outs: the limit is kept on
    // the clock too, or a kernel that accepts and never answers would hold
    // the start for some fifty seconds.
    const std::int64_t probingSince = m_services.clock->NowMs();
    bool died = false;
    const auto probeOnce = [&] {
      return SocksReadinessProbe::Probe(*m_services.loopbackNet, port, static_cast<int>(t.probeConnectMs),
                                        static_cast<int>(t.probeIoMs));
    };
    while (!quitting()) {
      probe = probeOnce();
      // Short and Rejected may only mean that the kernel is not up yet, so they keep the loop
      // going; the other three results are final.
      if (probe != ProbeResult::Short && probe != ProbeResult::Rejected) break;
      if (!m_runner->IsAlive()) {
        // A dead kernel gets one last probe after a pause. If that is Short or Rejected too,
        // ClassifyStart goes by the tail.
        m_services.sleeper->SleepMs(t.quickProbeStepMs);
        probe = probeOnce();
        died = true;
        break;
      }
      m_services.sleeper->SleepMs(t.quickProbeStepMs);
      waited += t.quickProbeStepMs;
      // waited counts the sleeps alone and must exceed the limit: with steps of 100 and a limit of
      // 1000 it ends the loop after the eleventh sleep, unless the clock does so earlier.
      if (waited > t.quickReadinessLimitMs || m_services.clock->NowMs() - probingSince > t.quickReadinessLimitMs) break;
    }
    CoreStartRecord record;
    // Taken before stopSequence, which drops the process: after that IsAlive is false in every
    // case, and a time-out would look like an early exit.
    record.ended = died || !m_runner->IsAlive();
    record.ready = probe == ProbeResult::Ready;
    record.probe = probe;
    // An ended kernel's last words decide the code: read them all first.
    if (record.ended) m_runner->FinishOutput();
    record.tail = m_runner->Log().Tail();
    const CoreStartCode code = ClassifyStart(record);
    if (code != CoreStartCode::Ok) {
      // The failed kernel and its config go before any retry, so two kernels never run at once.
      stopSequence(r.detail);
      const CoreRetryDecision decision = CoreRetryDecision::Decide(code, attempt, kMaxAttempts, stopEventUsed);
      if (!decision.retry) {
        r.code = decision.code;
        sysproxy::AppendDetailItem(r.detail, stepItem("probe_listen", ProbeResultName(probe), 0));
        return r;
      }
      // Stays set for the remaining attempts. The port does not change, as the stop event was at
      // fault.
      if (decision.withoutStopEvent) withoutStopEvent = true;
      if (decision.nextPort) {
        // Ports found busy at the start are skipped: with free, busy, free and index 0, the next
        // is 2.
        std::size_t next = index + 1;
        while (next < ports.size() && !freeBits[next]) ++next;
        if (next >= ports.size()) {
          r.code = "no_free_port";
          sysproxy::AppendDetailItem(r.detail, stepItem("probe_listen", "no_more_ports", 0));
          return r;
        }
        index = next;
        port = ports[index];
      }
      continue;
    }

    if (quitting()) return cancelled();
    sysproxy::ProxyResult applied;
    {
      // The quit check and the proxy change happen under one hold of the gate's mutex, so nobody
      // else holding it can come between them.
      std::unique_lock gate(m_gate.GateMutex());
      if (quitting()) {
        // Released first, because stopSequence may wait for the kernel to end and would block
        // other users of the gate meanwhile.
        gate.unlock();
        stopSequence(r.detail);
        r.code = "app_quitting";
        sysproxy::AppendDetailItem(r.detail, "session ending: refused system proxy commit");
        return r;
      }
      applied = m_proxy.ApplyForQuickMode(port, bypass());
    }
    if (!applied.ok) {
      // A failed apply may have changed part of the settings, so they are restored before the
      // kernel behind the port goes away.
      m_proxy.Restore({port}, false);
      stopSequence(r.detail);
      r.code = applied.code;
      sysproxy::AppendDetailItem(r.detail, applied.detail);
      return r;
    }
    // Set only now that kernel and proxy both work; until here a Status call that finds the mutex
    // taken reports not running.
    m_on = true;
    m_port = port;
    m_runningConfig = rewritten.text;
    m_atomicOn = true;
    m_atomicPort = port;
    m_guard = {};
    r.ok = true;
    r.code = "ok";
    r.port = port;
    return r;
  }
}

FastModeResult FastModeController::Disable(bool asked) {
  std::lock_guard lock(m_mutex);
  // Set before the outcome is known. If the restore fails, Status hides it while the mode is on,
  // and a later death of the kernel replaces it.
  m_exitKind = static_cast<int>(asked ? CoreExitKind::Asked : CoreExitKind::None);
  FastModeResult r;
  if (!m_on && !m_runner->HasProcess()) {
    removeConfig();  // one left by a crashed run
    r.ok = true;
    r.code = "not_on";
    return r;
  }
  // Restored before the kernel stops, or programs would be sent to a port where nothing listens.
  const sysproxy::ProxyResult restored = m_proxy.Restore({m_port}, false);
  if (!restored.detail.empty()) r.detail = restored.detail;
  if (restored.ok) {
    stopSequence(r.detail);
    r.ok = true;
    r.code = "ok";
    return r;
  }
  // The proxy still points at the kernel: keep it running for a later try,
  // and keep reading its output (a closed pipe would end it at its next line).
  r.code = restored.code;
  r.port = m_port;
  return r;
}

FastModeStatusSnapshot FastModeController::Status() {
  FastModeStatusSnapshot snap;
  // Enable may hold the mutex for a long time, so a Status call does not wait: it answers from the
  // atomics and leaves cleanup and guard to a later call.
  std::unique_lock lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    snap.running = m_atomicOn.load();
    snap.port = snap.running ? m_atomicPort.load() : 0;
    snap.exitKind = snap.running ? "" : std::string(CoreExitKindName(static_cast<CoreExitKind>(m_exitKind.load())));
    snap.proxyIsOurs = snap.running && m_proxyOurs.load();
    return snap;
  }
  if (m_on && !m_runner->IsAlive()) {
    std::uint32_t code = 0;
    // The order matters: stopSequence drops the process and closes the log file, so the exit code,
    // the last output and the host line must come first. The tail in memory outlives it and can
    // still be read below.
    const bool read = m_runner->ReadExitCode(&code);
    m_runner->FinishOutput();
    m_runner->Log().AppendHostLine(CoreExitLine(read, code));
    m_proxy.Restore({m_port}, false);
    std::string ignored;
    stopSequence(ignored);
    const std::string tail = m_runner->Log().Tail();
    m_exitKind = static_cast<int>(ClassifyExit(read, code, tail));
  }
  snap.running = m_on;
  snap.port = m_on ? m_port : 0;
  snap.proxyIsOurs = m_on && m_proxy.IsOurs(m_port);
  m_proxyOurs = snap.proxyIsOurs;
  snap.exitKind = m_on ? "" : std::string(CoreExitKindName(static_cast<CoreExitKind>(m_exitKind.load())));

  if (m_gate.IsQuitting()) return snap;
  // The guard has no timer of its own: a Status call that gets the mutex while not quitting is one
  // tick, and m_guard carries the state to the next.
  const sysproxy::ProxyGuardTick tick = sysproxy::ProxyGuard::Tick(m_guard, m_on, snap.proxyIsOurs);
  m_guard = tick.state;
  if (!tick.act) return snap;
  sysproxy::ProxyResult res;
  {
    std::unique_lock gate(m_gate.GateMutex());
    // Asked again under the gate's mutex, since quitting may have begun after the check above.
    if (m_gate.IsQuitting()) return snap;
    res = m_proxy.Reassert(m_port, bypass());
  }
  m_guard = sysproxy::ProxyGuard::AfterReassert(m_guard, res.ok);
  const std::string extra = res.detail.empty() ? std::string() : " " + res.detail;
  if (res.ok) {
    snap.proxyIsOurs = true;
    m_proxyOurs = true;
    if (tick.log) {
      m_runner->Log().AppendHostLine("[guard] sysproxy stolen -> reasserted: " + res.code +
                                     " attempt=" + std::to_string(m_guard.attempt) +
                                     " next_in_ticks=" + std::to_string(m_guard.waitTicks) + extra);
    }
  } else if (m_guard.failStreak <= 3 || tick.log) {
    m_runner->Log().AppendHostLine("[guard] reassert failed (" + res.code + ") attempt=" +
                                   std::to_string(m_guard.attempt) + " fail_streak=" +
                                   std::to_string(m_guard.failStreak) + " retry_in_ticks=" +
                                   std::to_string(m_guard.waitTicks) + extra);
  }
  return snap;
}

}  // namespace vantor::fastmode
