#pragma once

#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/clock.h"
#include "channels/method_channel.h"
#include "core/contracts/tunnel_platform.h"
#include "core/model/app_preferences.h"
#include "core/model/traffic_series.h"
#include "core/model/tunnel_state.h"
#include "core/model/vantor_failure.h"
#include "platform/windows/windows_quick_control.h"

namespace vantor {

// Another program's tunnel adapter: the program's identifier ("" when not
// known) and the adapter's name.
struct ForeignTunnel {
  QString program{};
  QString iface{};
  bool operator==(const ForeignTunnel&) const = default;
};

// The helper's answer to "status" in the TUN method.
struct TunnelStatusDetail {
  TunnelState state = TunnelState::disconnected;
  bool asked = false;  // the helper stopped because it was asked to
  std::optional<QString> phase{};
  std::optional<QString> lastExit{};  // snake_case code of the last unrequested end
  std::optional<QString> lastExitMsg{};
  QList<ForeignTunnel> foreignTunnels{};

  bool operator==(const TunnelStatusDetail&) const = default;

  // The failure behind lastExit, through the failure maps; none without one.
  std::optional<VantorFailure> exitFailure() const;
  // otherVpnActive naming the first program known; none without foreign tunnels.
  std::optional<VantorFailure> otherVpnFailure() const;
};

// The host's "networkEnvironment" facts this platform reads.
struct NetworkEnvironmentFacts {
  std::optional<QList<ForeignTunnel>> foreignTunnels{};
  std::optional<bool> forwarding{};
  std::optional<bool> deadSystemProxy{};
  bool deadPacOnly = false;
  QStringList detail{};

  bool operator==(const NetworkEnvironmentFacts&) const = default;
};

// Where the application keeps its files: the kernel beside the running
// program, the user's folders from the XDG base directories.
struct WindowsPaths {
  QString appDir{};
  QString coreExe{};  // <appDir>/vantor-core
  AppDirectories directories{};

  // The folders for a program in `appDir` (the running program's folder when empty).
  static WindowsPaths of(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                         QString appDir = QString());
};

// Decoded "detectNetworkConflicts": the lines it gives, whether a foreign
// local proxy was seen (never false), the program ids in first-seen order.
struct NetworkConflicts {
  QStringList lines{};
  std::optional<bool> sawProxy{};
  QStringList apps{};
  bool operator==(const NetworkConflicts&) const = default;
};

struct HelperProbeFacts {
  std::optional<HelperVerdict> verdict{};
  std::optional<QString> code{};
  std::optional<QString> detail{};
  bool operator==(const HelperProbeFacts&) const = default;
};

struct QuickPreflightFacts {
  QStringList detail{};
  std::optional<QString> policy{};
  std::optional<bool> portsExhausted{};
  std::optional<bool> foreignSystemProxy{};
  bool operator==(const QuickPreflightFacts&) const = default;
};

class CoreCli;
class CoreUrlTestRun;
class DirectPhysicalProbe;
class DesktopRetestOne;

// The Windows platform's connection work over "bridge/vpn": TUN through the
// host's helper, quick mode through the host's kernel and the kernel's
// controller; the status of the active method with the cause of a drop.
// Host replies are outside input: they are decoded without throwing, and
// what cannot be read gives none or the default the operation names.
// Event-loop thread only; the endpoint, clock and quick control must outlive it.
class WindowsTunnelPlatform final : public TunnelPlatform {
 public:
  static constexpr std::chrono::milliseconds kProbeLimit{3000};
  static constexpr std::chrono::milliseconds kNetworkDebounce{1500};

  // Runs the direct physical probe; tests put their own in its place.
  using PhysicalProbeRunner =
      std::function<QCoro::Task<std::optional<PhysicalProbeResult>>(PhysicalProbeRequest, CancelToken)>;

  // `appDir` holds the kernel executable "vantor-core"; the folders are the user's XDG ones.
  WindowsTunnelPlatform(MessengerEndpoint& module, Clock& clock, WindowsQuickControl& quickControl, QString appDir);
  // Builds nothing on disk and makes no call.
  WindowsTunnelPlatform(MessengerEndpoint& module, Clock& clock, WindowsQuickControl& quickControl,
                        WindowsPaths paths, PhysicalProbeRunner physicalProbe = {});
  ~WindowsTunnelPlatform() override;

  TunnelCapabilities capabilities() const override { return TunnelCapabilities::windows(); }
  QCoro::Task<AppInfo> appInfo() override;
  QCoro::Task<AppDirectories> directories() override;
  Broadcaster<PlatformEvent>& events() override;
  QCoro::Task<NetworkSnapshot> currentNetwork() override;
  std::optional<int> localProxyPort() const override;

  QCoro::Task<void> prepare(TunnelMethod method) override;
  QCoro::Task<void> start(TunnelStartRequest request) override;
  QCoro::Task<bool> abortStart() override;
  QCoro::Task<bool> stop(StopReason reason) override;
  // Never fails; none when the host gave no readable answer.
  QCoro::Task<std::optional<TunnelStatusReport>> queryStatus() override;
  QCoro::Task<void> switchNode(QString tag) override;
  QCoro::Task<void> setMode(RoutingMode mode) override;
  // Always fails: this platform does not swap a running configuration.
  QCoro::Task<void> reload(QByteArray config) override;
  // Never fails.
  QCoro::Task<std::optional<TrafficSample>> trafficRate() override;
  QCoro::Task<void> setClockOffsetMs(qint64 ms) override;
  // No restore configuration on this platform: both do nothing.
  QCoro::Task<void> saveRestoreConfig(std::optional<QByteArray> config) override;
  QCoro::Task<void> saveRestoreMode(RoutingMode mode) override;

  QCoro::Task<TunnelPreflight> preflight(TunnelMethod method) override;
  QCoro::Task<QStringList> conflictingApps() override;
  QCoro::Task<QStringList> environmentReport() override;
  QCoro::Task<QString> kernelLog(int maxBytes = kDefaultKernelLogBytes) override;
  QCoro::Task<QString> crashLog() override;
  QCoro::Task<QString> parseSubscription(QString text) override;
  QCoro::Task<QString> importConfigWithWarnings(QString text) override;
  QCoro::Task<QString> ntpProbe(QString servers, std::chrono::milliseconds timeout) override;
  QCoro::Task<std::optional<PhysicalProbeResult>> physicalProbe(PhysicalProbeRequest request,
                                                                CancelToken cancel) override;

  QCoro::Task<void> startPreconnectUrlTest(PreconnectUrlTestRequest request) override;
  QCoro::Task<PreconnectUrlTestProgress> pollPreconnectUrlTest() override;
  QCoro::Task<void> cancelPreconnectUrlTest() override;
  QCoro::Task<QMap<QString, QString>> preconnectUrlTestReasons() override;
  QCoro::Task<QString> preconnectUrlTestSetup() override;
  QCoro::Task<void> startConnectedUrlTest(PreconnectUrlTestRequest request) override;
  QCoro::Task<PreconnectUrlTestProgress> pollConnectedUrlTest() override;
  QCoro::Task<void> cancelConnectedUrlTest() override;
  QCoro::Task<QMap<QString, int>> connectedUrlTestAll() override;
  QCoro::Task<std::optional<int>> connectedUrlTestOne(QString tag) override;
  QCoro::Task<void> cancelConnectedUrlTestOne() override;
  QCoro::Task<RetestOneReply> retestOne(RetestOneRequest request) override;
  QCoro::Task<void> cancelRetestOne() override;

  // The proxy rule of the module's own HTTP: "DIRECT", or the quick-mode
  // local proxy for any host that is not loopback.
  QString findProxy(const QUrl& address) const;

  const WindowsPaths& paths() const { return m_paths; }
  WindowsQuickControl& quickControl() { return m_quick; }

  const std::optional<TunnelMethod>& activeMethod() const { return m_activeMethod; }
  int quickPort() const { return m_quickPort; }
  std::optional<qint64> clockOffsetMs() const { return m_clockOffsetMs; }
  QString kernelPath() const;

  // A "status" reply: a bare state word, or a JSON object with a known "state".
  static std::optional<TunnelStatusDetail> decodeTunnelDetail(const Value& reply);
  static std::optional<NetworkEnvironmentFacts> decodeNetworkEnvironment(const Value& reply);
  // A "stats" reply "<up>,<down>": (up, down), negatives raised to 0.
  static std::optional<TrafficSample> decodeStats(const Value& reply);
  // Replies of the checks; none of them throws.
  static NetworkConflicts decodeConflicts(const std::optional<Value>& reply);
  static std::optional<HelperProbeFacts> decodeHelperProbe(const std::optional<Value>& reply);
  static std::optional<QuickPreflightFacts> decodeQuickPreflight(const std::optional<Value>& reply);
  static NetworkSnapshot decodeNetwork(const std::optional<Value>& reply);
  // A running configuration made fit for a URL test: without the controller,
  // its secret, the tunnel and the listener. Other texts stay as they are.
  static QByteArray withoutControlMembers(const QByteArray& config);

 private:
  QCoro::Task<void> startTun(QByteArray config);
  QCoro::Task<void> startQuick(QByteArray config);
  // "fastModeDisable": stopped, or why not. The host's refusal (its restore
  // of the system proxy failed, so quick mode stays on) is kept as the
  // failure the user is told; a call that never got an answer has none.
  struct QuickStop {
    bool stopped = false;
    std::optional<VantorFailure> refusal;
  };
  QCoro::Task<QuickStop> quickStop();
  QCoro::Task<bool> tunStop();
  QCoro::Task<std::optional<VantorFailure>> namedForeignTunnel(VantorFailure failure);
  QCoro::Task<std::optional<TunnelStatusReport>> quickStatus();
  QCoro::Task<std::optional<TunnelStatusReport>> tunStatus();
  std::optional<TunnelStatusReport> withDropFailure(std::optional<TunnelStatusReport> report);
  QCoro::Task<std::optional<Value>> askJson(std::string method, std::chrono::milliseconds limit,
                                            std::shared_ptr<QStringList> lines);
  QCoro::Task<std::shared_ptr<CoreUrlTestRun>> startSharedUrlTest(QByteArray config, std::optional<qint64> offset);
  void onNetworkEvent();
  QCoro::Task<void> reportNetwork();
  CoreCli& cli();
  bool kernelPresent() const;

  MethodChannel m_vpn;
  MethodChannel m_eventsChannel;
  Clock& m_clock;
  WindowsQuickControl& m_quick;
  QString m_appDir;

  std::optional<TunnelMethod> m_activeMethod;
  bool m_seenConnected = false;
  std::optional<TunnelState> m_lastTunState;
  bool m_stopRequested = false;
  FailurePtr m_dropFailure;
  std::optional<TunnelStatusDetail> m_lastDetail;
  std::optional<QString> m_exitKind;
  int m_quickPort = 0;
  std::optional<QByteArray> m_activeConfig;
  std::optional<qint64> m_clockOffsetMs;

  WindowsPaths m_paths;
  PhysicalProbeRunner m_physicalProbe;
  std::unique_ptr<DirectPhysicalProbe> m_directProbe;
  std::optional<AppDirectories> m_directories;

  Broadcaster<PlatformEvent> m_events;
  bool m_eventsWired = false;
  TimerHandle m_networkDebounce;
  std::optional<NetworkSnapshot> m_lastNetwork;

  std::unique_ptr<CoreCli> m_cli;
  std::unique_ptr<DesktopRetestOne> m_retest;
  std::optional<QByteArray> m_preconnectConfig;
  // The results a URL test run reported at the last poll, kept so that the
  // next poll adds only the nodes reported since.
  struct PolledResults {
    std::weak_ptr<CoreUrlTestRun> run;
    quint64 revision = 0;
    qsizetype size = 0;
    QMap<QString, int> results;
  };
  QCoro::Task<PreconnectUrlTestProgress> progressOf(std::shared_ptr<CoreUrlTestRun> run, PolledResults* polled);

  std::shared_ptr<CoreUrlTestRun> m_sharedRun;
  PolledResults m_sharedPolled;
  quint64 m_sharedGeneration = 0;
  std::shared_ptr<CoreUrlTestRun> m_connectedRun;
  PolledResults m_connectedPolled;
  std::shared_ptr<CoreUrlTestRun> m_singleRun;
  quint64 m_singleGeneration = 0;
  // Cleared when the platform goes, so coroutines still running stop touching it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vantor
