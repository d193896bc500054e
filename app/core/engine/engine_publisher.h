#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include "base/async/broadcaster.h"
#include "base/async/lifetime.h"
#include "core/contracts/desktop_shell.h"
#include "core/engine/engine_state.h"
#include "core/model/latency_snapshot.h"
#include "core/model/latency_view.h"
#include "core/model/subscriptions_snapshot.h"

namespace vantor {

class Clock;
class ConnectionService;
class DiagnosticLog;
class EngineComposer;
class LatencyService;
class SubscriptionRepository;

// The engine values the publisher reads and the few it changes.
struct EnginePublisherPorts {
  std::function<AppPreferences()> prefs{};
  std::function<void(AppPreferences)> setPrefs{};  // replaces them at once, writes without waiting
  std::function<QList<UserRule>()> rules{};
  std::function<QSet<QString>()> removingIds{};
  std::function<std::optional<QString>()> engineNote{};
  std::function<void()> clearEngineNote{};
  std::function<bool()> notificationsBlockedBySystem{};
  std::function<bool()> started{};  // the tunnel status has been adopted
  std::function<void(QList<SubscriptionSource>)> subscriptionsChanged{};  // to the notification center
};

// Composes and publishes the engine state with the tray model and the
// latency view, and reacts to the collaborators' snapshots. `states` and
// `latencyViews` deliver inside the publishing call; a listener sees the new
// state before the tray model goes out. Every argument must outlive it.
// Event-loop thread only.
class EnginePublisher final {
 public:
  EnginePublisher(EngineComposer& composer, SubscriptionRepository& repository, LatencyService& latency,
                  ConnectionService& connection, DesktopShell& shell, DiagnosticLog& log, Clock& clock,
                  EnginePublisherPorts ports);

  const EngineState& state() const { return m_state; }
  const LatencyView& latencyView() const { return m_latencyView; }
  Broadcaster<EngineState>& states() { return m_states; }
  Broadcaster<LatencyView>& latencyViews() { return m_latencyViews; }

  // Composes and stores the state without publishing it.
  void composeQuietly();
  // Compose, store and publish the state, then the tray model and the latency view.
  void publish();
  // Remembers the merged outbounds and target a later change is compared with.
  void rememberSubscriptions(const SubscriptionsSnapshot& snapshot);

  void onLatency(const LatencySnapshot& snapshot);
  void onConnectionChanged(const ConnectionSnapshot& snapshot);
  void onSubscriptionsChanged(const SubscriptionsSnapshot& snapshot);

 private:
  EngineState compose();
  void pushTray();
  void pushLatency();
  QCoro::Task<void> reload();

  EngineComposer& m_composer;
  SubscriptionRepository& m_repository;
  LatencyService& m_latency;
  ConnectionService& m_connection;
  DesktopShell& m_shell;
  DiagnosticLog& m_log;
  Clock& m_clock;
  EnginePublisherPorts m_ports;

  EngineState m_state;
  LatencyView m_latencyView;
  std::optional<LatencyRoundState> m_lastRoundState;
  std::optional<TrayModel> m_lastTrayModel;
  std::optional<OutboundsText> m_lastOutboundsJson;
  std::optional<QString> m_lastConnectionTarget;
  Broadcaster<EngineState> m_states;
  Broadcaster<LatencyView> m_latencyViews;
  Lifetime m_lifetime;
};

}  // namespace vantor
