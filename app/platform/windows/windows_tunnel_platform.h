#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/clock.h"
#include "channels/method_channel.h"
#include "core/contracts/tunnel_platform_records.h"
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

// The Windows platform's connection work over "bridge/vpn": TUN through the
// host's helper, quick mode through the host's kernel and the kernel's
// controller; the status of the active method with the cause of a drop.
// Host replies are outside input: they are decoded without throwing, and
// what cannot be read gives none or the default the operation names.
// Event-loop thread only; the endpoint, clock and quick control must outlive it.
class WindowsTunnelPlatform final {
 public:
  static constexpr std::chrono::milliseconds kProbeLimit{3000};

  // `appDir` holds the kernel executable "vantor-core".
  WindowsTunnelPlatform(MessengerEndpoint& module, Clock& clock, WindowsQuickControl& quickControl, QString appDir);

  QCoro::Task<void> prepare(TunnelMethod method);
  QCoro::Task<void> start(TunnelStartRequest request);
  QCoro::Task<bool> abortStart();
  QCoro::Task<bool> stop(StopReason reason);
  // Never fails; none when the host gave no readable answer.
  QCoro::Task<std::optional<TunnelStatusReport>> queryStatus();
  QCoro::Task<void> switchNode(QString tag);
  QCoro::Task<void> setMode(RoutingMode mode);
  // Always fails: this platform does not swap a running configuration.
  QCoro::Task<void> reload(QString config);
  // Never fails.
  QCoro::Task<std::optional<TrafficSample>> trafficRate();
  QCoro::Task<void> setClockOffsetMs(qint64 ms);

  const std::optional<TunnelMethod>& activeMethod() const { return m_activeMethod; }
  int quickPort() const { return m_quickPort; }
  std::optional<qint64> clockOffsetMs() const { return m_clockOffsetMs; }
  QString kernelPath() const;

  // A "status" reply: a bare state word, or a JSON object with a known "state".
  static std::optional<TunnelStatusDetail> decodeTunnelDetail(const Value& reply);
  static std::optional<NetworkEnvironmentFacts> decodeNetworkEnvironment(const Value& reply);
  // A "stats" reply "<up>,<down>": (up, down), negatives raised to 0.
  static std::optional<TrafficSample> decodeStats(const Value& reply);

 private:
  QCoro::Task<void> startTun(QString config);
  QCoro::Task<void> startQuick(QString config);
  QCoro::Task<bool> quickStop();
  QCoro::Task<bool> tunStop();
  QCoro::Task<std::optional<VantorFailure>> namedForeignTunnel(VantorFailure failure);
  QCoro::Task<std::optional<TunnelStatusReport>> quickStatus();
  QCoro::Task<std::optional<TunnelStatusReport>> tunStatus();
  std::optional<TunnelStatusReport> withDropFailure(std::optional<TunnelStatusReport> report);

  MethodChannel m_vpn;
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
  std::optional<QString> m_activeConfig;
  std::optional<qint64> m_clockOffsetMs;
};

}  // namespace vantor
