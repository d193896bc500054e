#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "host/bridge/call_failure.h"
#include "host/bridge/helper_protocol.h"
#include "host/bridge/helper_versions.h"
#include "host/bridge/pipe_client.h"
#include "host/os/host_services.h"

namespace vantor::host {
class QuitGate;
}

namespace vantor {

struct HelperCallResult {
  CallOutcomeKind kind = CallOutcomeKind::NoAnswer;
  helper::HelperReply reply;
  std::string failureCode;
  std::string failureMessage;
};

struct HelperInspection {
  bool inspected = false;
  helper::ServiceQuery serviceQuery;
  bool versionReplied = false;
  bool versionDecoded = false;
  helper::HelperReply versionReply;
  std::int32_t roundTripKind = 2;
  std::int32_t connectSubKind = 0;
  std::int32_t identitySubCode = 0;
};

// The host's one road to the helper service. Never throws; every failure is
// a kind, a code and a message.
class HelperTransport {
 public:
  virtual ~HelperTransport() = default;
  // Synchronous on the calling thread.
  virtual HelperCallResult Call(const std::string& verb, const std::string& config, const std::string& arg,
                                std::int32_t budgetMs) = 0;
  virtual HelperInspection Inspect(std::int32_t budgetMs) = 0;
  // Queues "stop"; true when queued.
  virtual bool SubmitStop() = 0;
};

// The helper transport over the pipe client: the version check before
// "start", the refusal while quitting, calls the exit path can abort, a probe
// after a failed connection, change-only log lines and the tray's status.
class HelperTransportAdapter final : public HelperTransport {
 public:
  using Completion = std::function<void(const helper::Response&)>;

  HelperTransportAdapter(std::u16string pipeName, std::u16string serviceName, os::HostServices services,
                         host::QuitGate& quitGate);
  ~HelperTransportAdapter() override;

  HelperCallResult Call(const std::string& verb, const std::string& config, const std::string& arg,
                        std::int32_t budgetMs) override;
  HelperInspection Inspect(std::int32_t budgetMs) override;
  bool SubmitStop() override { return SubmitStop(nullptr); }
  // Without a completion the reply's status word goes to the tray.
  bool SubmitStop(Completion done);
  bool SubmitStatus(Completion done = nullptr);

  helper::VersionCallResult QueryVersion(std::int32_t budgetMs, helper::Response* record);
  std::optional<helper::ProbeVerdict> Probe(bool force);
  helper::ServiceQuery QueryServiceState();
  void Shutdown();
  void StopForExit();
  void LogStartupProbe();

  int startsInFlight() const { return m_startsInFlight.load(); }
  helper::HelperVersionInfo rememberedVersion();

 private:
  bool buildRequest(const std::string& verb, const std::string& config, const std::string& arg,
                    helper::PipeRequest* out) const;
  void noteProtocol(const helper::HelperReply& reply);
  void log(const std::string& text);
  void setTray(const std::string& status);
  bool submit(const std::string& verb, Completion done);

  std::u16string m_serviceName;
  os::HostServices m_services;
  host::QuitGate& m_quitGate;
  helper::PipeClient m_pipe;
  std::atomic<std::int32_t> m_startsInFlight{0};
  helper::InFlightCalls m_liveCalls;
  std::atomic<std::int32_t> m_probeAttempt{0};
  std::mutex m_probeMutex;
  std::mutex m_stateMutex;
  helper::ProbeCache m_probeCache;
  std::optional<std::string> m_lastProbeText;
  std::optional<std::string> m_lastProtocolKey;
  std::optional<std::string> m_lastFailureKey;
  helper::HelperVersionInfo m_version;
};

}  // namespace vantor
