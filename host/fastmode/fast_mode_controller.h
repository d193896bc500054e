#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/host_services.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/system_proxy_manager.h"

namespace vantor::host {
class QuitGate;
}

namespace vantor::fastmode {

class CoreProcessRunner;

// Entries quick mode adds to the proxy bypass list: connectivity checks and
// system updates reach their services directly.
inline constexpr std::array<std::string_view, 5> FastModeBypassList{
    "*.msftconnecttest.com", "*.msftncsi.com", "*.windowsupdate.com", "*.delivery.mp.microsoft.com",
    "time.windows.com"};

struct FastModeResult {
  bool ok = false;
  std::string code;
  std::string detail;
  std::int32_t port = 0;

  bool operator==(const FastModeResult&) const = default;
};

struct FastModeStatusSnapshot {
  bool running = false;
  std::int32_t port = 0;
  bool proxyIsOurs = false;
  std::string exitKind;

  bool operator==(const FastModeStatusSnapshot&) const = default;
};

// Quick mode: the kernel as a child process listening on a loopback port,
// and the current user's system proxy pointed at it. Enable and Disable
// hold one mutex for their whole run (seconds); Status never waits for it and
// answers from atomic copies meanwhile; IsOn is lock-free. Start it from a
// thread that lives as long as the host (the kernel dies with that thread).
class FastModeController final {
 public:
  // `stopEventWord` names the stop event and `candidatePorts` the ports tried
  // after the preferred one; tests running side by side pass their own so
  // their kernels' stop channels and listen ports stay apart.
  FastModeController(os::HostServices services, host::QuitGate& gate, std::string stopEventWord = "Vantor",
                     std::vector<std::int32_t> candidatePorts = sysproxy::FastModePorts::Candidates());
  ~FastModeController();

  // The process's controller over the Linux services, made on first use.
  static FastModeController& Instance();

  FastModeResult Enable(std::string_view config, std::int32_t preferredPort);
  FastModeResult Disable(bool asked);
  // Removes a config.json (it holds the control secret and the nodes'
  // credentials) that no kernel of this process reads: one a crashed run
  // left. Call at start, after the single-instance check.
  void RemoveLeftoverConfig();
  FastModeStatusSnapshot Status();
  bool IsOn() const { return m_atomicOn.load(); }

  // The running kernel's process id, 0 when none (diagnostics and tests).
  int CorePid();

 private:
  void removeConfig();
  void stopSequence(std::string& detail);
  std::vector<std::string> bypass() const;
  std::int64_t now() const;

  os::HostServices m_services;
  host::QuitGate& m_gate;
  std::string m_stopEventWord;
  std::vector<std::int32_t> m_candidatePorts;
  sysproxy::SystemProxyManager m_proxy;
  std::unique_ptr<CoreProcessRunner> m_runner;

  std::mutex m_mutex;
  bool m_on = false;
  std::int32_t m_port = 0;
  // The configuration the running kernel was started with.
  std::string m_runningConfig;
  std::atomic<bool> m_atomicOn{false};
  std::atomic<std::int32_t> m_atomicPort{0};
  std::atomic<bool> m_proxyOurs{false};
  std::atomic<int> m_exitKind{0};
  sysproxy::ProxyGuardState m_guard;
};

}  // namespace vantor::fastmode
