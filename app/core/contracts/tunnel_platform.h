#pragma once

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "base/async/broadcaster.h"
#include "base/async/cancel_token.h"
#include "core/contracts/kernel_call_exception.h"
#include "core/contracts/platform_event.h"
#include "core/contracts/tunnel_platform_records.h"
#include "core/model/app_info.h"
#include "core/model/app_preferences.h"
#include "core/model/network_snapshot.h"
#include "core/model/retest_one.h"
#include "core/model/traffic_series.h"

namespace vantor {

// The one boundary between the core and the operating system: the host
// program, the helper service and the kernel executable. Every operation runs
// on the event loop; callers apply their own time limits (status 10 s, stop
// and abort 8 s, start 170 s, switch, mode, reload, traffic and conflicting
// programs 10 s, current network 3 s; prepare has none). Failures are
// VantorFailure unless stated. Kernel configuration documents travel as the
// UTF-8 bytes the kernel reads.
class TunnelPlatform {
 public:
  static constexpr int kDefaultKernelLogBytes = 65536;

  virtual ~TunnelPlatform() = default;

  // Identity and environment.

  // The same value on every read.
  virtual TunnelCapabilities capabilities() const = 0;
  // Never fails; falls back to built-in values.
  virtual QCoro::Task<AppInfo> appInfo() = 0;
  // The folders exist when it completes; later calls give the same record.
  virtual QCoro::Task<AppDirectories> directories() = 0;
  // Platform events for the platform's whole life; several listeners may subscribe.
  virtual Broadcaster<PlatformEvent>& events() = 0;
  // Never fails; an unknown network is kind other, not expensive.
  virtual QCoro::Task<NetworkSnapshot> currentNetwork() = 0;
  // The local proxy port of a running quick-mode connection, else none.
  virtual std::optional<int> localProxyPort() const = 0;
  // Later kernel runs (URL tests) use this offset.
  virtual QCoro::Task<void> setClockOffsetMs(qint64 ms) = 0;

  // Connection.

  // Completes when the method can be started; code cancelled when the user declined.
  virtual QCoro::Task<void> prepare(TunnelMethod method) = 0;
  // Completes when the platform accepted the start (the tunnel is up only
  // when a status report says so). Code cancelled means "stand down".
  virtual QCoro::Task<void> start(TunnelStartRequest request) = 0;
  // True when the abort of a start that has not come up was confirmed.
  virtual QCoro::Task<bool> abortStart() = 0;
  // True when the platform confirms the tunnel stopped.
  virtual QCoro::Task<bool> stop(StopReason reason) = 0;
  // None: no answer this time. May fail.
  virtual QCoro::Task<std::optional<TunnelStatusReport>> queryStatus() = 0;
  // Fails (switchNodeFailed, platformCallFailed) when the node was not switched.
  virtual QCoro::Task<void> switchNode(QString tag) = 0;
  // Sends the mode's wire text; fails (setModeFailed, platformCallFailed) when not applied.
  virtual QCoro::Task<void> setMode(RoutingMode mode) = 0;
  // Only called with hotReload; platforms without it fail.
  virtual QCoro::Task<void> reload(QByteArray config) = 0;
  // Bytes per second since the previous sample; none when unknown or no tunnel runs.
  virtual QCoro::Task<std::optional<TrafficSample>> trafficRate() = 0;
  // Only platforms with restoreConfig: the restore configuration (none
  // clears it) and the mode used when the platform restarts the tunnel itself.
  virtual QCoro::Task<void> saveRestoreConfig(std::optional<QByteArray> config) = 0;
  virtual QCoro::Task<void> saveRestoreMode(RoutingMode mode) = 0;

  // Checks, logs and kernel calls.

  // Never fails for an unanswered probe: missing facts are absent, lines say why.
  virtual QCoro::Task<TunnelPreflight> preflight(TunnelMethod method) = 0;
  // Display names of programs holding local proxy ports; empty when none.
  virtual QCoro::Task<QStringList> conflictingApps() = 0;
  // Lines for the diagnostics export; never fails.
  virtual QCoro::Task<QStringList> environmentReport() = 0;
  // The last maxBytes characters of the host's diagnostic text ("" on any failure).
  virtual QCoro::Task<QString> kernelLog(int maxBytes) = 0;
  virtual QCoro::Task<QString> crashLog() = 0;
  // The kernel's outbound array for a share-link list; fails with KernelCallException.
  virtual QCoro::Task<QString> parseSubscription(QString text) = 0;
  // The kernel's {"config", "warnings"} for a full configuration; fails with KernelCallException.
  virtual QCoro::Task<QString> importConfigWithWarnings(QString text) = 0;
  // One JSON line {"ok": true, "seconds": …} or {"ok": false, "err": …}; never fails.
  virtual QCoro::Task<QString> ntpProbe(QString servers, std::chrono::milliseconds timeout) = 0;
  // None when not run (cancelled, or a tunnel could carry the traffic). May fail.
  virtual QCoro::Task<std::optional<PhysicalProbeResult>> physicalProbe(PhysicalProbeRequest request,
                                                                        CancelToken cancel) = 0;

  // URL tests and retests: one URL-test slot per platform. The start, poll
  // and cancel operations may be bound into callables by their users.

  // Starts a run in the slot (cancelling an earlier one); fails when it cannot start.
  virtual QCoro::Task<void> startPreconnectUrlTest(PreconnectUrlTestRequest request) = 0;
  virtual QCoro::Task<PreconnectUrlTestProgress> pollPreconnectUrlTest() = 0;
  virtual QCoro::Task<void> cancelPreconnectUrlTest() = 0;
  // tag → failure reason of the slot's current run.
  virtual QCoro::Task<QMap<QString, QString>> preconnectUrlTestReasons() = 0;
  // One line describing the slot's current run.
  virtual QCoro::Task<QString> preconnectUrlTestSetup() = 0;
  virtual QCoro::Task<void> startConnectedUrlTest(PreconnectUrlTestRequest request) = 0;
  virtual QCoro::Task<PreconnectUrlTestProgress> pollConnectedUrlTest() = 0;
  virtual QCoro::Task<void> cancelConnectedUrlTest() = 0;
  // tag → ms through the running tunnel; empty when it cannot run.
  virtual QCoro::Task<QMap<QString, int>> connectedUrlTestAll() = 0;
  // ms or none; fails on platforms without singleConnectedUrlTest.
  virtual QCoro::Task<std::optional<int>> connectedUrlTestOne(QString tag) = 0;
  virtual QCoro::Task<void> cancelConnectedUrlTestOne() = 0;
  virtual QCoro::Task<RetestOneReply> retestOne(RetestOneRequest request) = 0;
  virtual QCoro::Task<void> cancelRetestOne() = 0;
};

}  // namespace vantor
