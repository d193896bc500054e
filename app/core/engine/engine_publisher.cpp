/*
 * Builds one engine state from the collaborators' snapshots and the engine's own values, and sends
 * it to listeners, with the tray model and latency view after it. Snapshot handlers first bring
 * notes, preferences and remembered values up to date, then publish, because composing reads them
 * back through the ports. The last sent tray model, round state and subscription content are kept
 * to avoid needless work.
 */
#include "core/engine/engine_publisher.h"

#include <utility>

#include "base/async/clock.h"
#include "core/contracts/connection_service.h"
#include "core/contracts/latency_service.h"
#include "core/contracts/subscription_repository.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/engine/engine_composer.h"
#include "core/model/enum_text.h"

namespace vantor {

EnginePublisher::EnginePublisher(EngineComposer& composer, SubscriptionRepository& repository, LatencyService& latency,
                                 ConnectionService& connection, DesktopShell& shell, DiagnosticLog& log, Clock& clock,
                                 EnginePublisherPorts ports)
    : m_composer(composer),
      m_repository(repository),
      m_latency(latency),
      m_connection(connection),
      m_shell(shell),
      m_log(log),
      m_clock(clock),
      m_ports(std::move(ports)) {
  // Node lists resolved on a worker are shown at once.
  m_composer.setResolved([this, life = m_lifetime.token()] {
    // The composer may hold this callback longer than the publisher lives, so the token is checked
    // before the member call.
    if (!life.expired()) publish();
  });
}

// Reads all inputs afresh on each call, so a caller must store its changes before composing.
EngineState EnginePublisher::compose() {
  const LatencySnapshot latency = m_latency.latest();
  const ConnectionSnapshot connection = m_connection.snapshot();
  const AppPreferences prefs = m_ports.prefs();
  const QList<UserRule> rules = m_ports.rules();
  const QSet<QString> removing = m_ports.removingIds();
  const std::optional<QString> note = m_ports.engineNote();
  return m_composer.compose({m_repository.snapshot(), latency, connection, prefs, rules, removing, note,
                             m_ports.notificationsBlockedBySystem(), timeFromEpochMs(m_clock.wallMs())});
}

void EnginePublisher::composeQuietly() { m_state = compose(); }

void EnginePublisher::publish() {
  m_state = compose();
  // Remembered for onLatency, which compares the next snapshot's round with the one last
  // published.
  m_lastRoundState = m_latency.latest().round;
  m_states.publish(m_state);
  pushTray();
  pushLatency();
}

// Builds the model from the state just stored and skips the shell call when it equals the last one
// pushed.
void EnginePublisher::pushTray() {
  TrayModel model = m_composer.trayModel(m_state, m_repository.snapshot(), m_connection.snapshot().phase);
  if (m_lastTrayModel == model) return;
  m_lastTrayModel = model;
  m_shell.pushTray(std::move(model));
}

void EnginePublisher::pushLatency() {
  // The remembered results are asked for as of the current wall time.
  const TimePoint now = timeFromEpochMs(m_clock.wallMs());
  m_latencyView = EngineComposer::latencyView(m_latency.latest(), m_latency.remembered(now), m_latency.retesting());
  m_latencyViews.publish(m_latencyView);
}

void EnginePublisher::rememberSubscriptions(const SubscriptionsSnapshot& snapshot) {
  m_lastOutboundsJson = snapshot.merged.outboundsJson;
  m_lastConnectionTarget = snapshot.connectionTarget();
}

// A new measurement within the same round refreshes the latency view alone; a changed round, or
// the first snapshot before a publish, composes the whole state.
void EnginePublisher::onLatency(const LatencySnapshot& snapshot) {
  // The cards' testing flags depend only on the round state.
  if (m_lastRoundState == snapshot.round) {
    pushLatency();
    return;
  }
  publish();
}

void EnginePublisher::onConnectionChanged(const ConnectionSnapshot& snapshot) {
  // A note about an earlier failed attempt no longer applies once a connection is coming up.
  if (snapshot.phase == ConnectionLayerPhase::connecting || snapshot.phase == ConnectionLayerPhase::on) {
    m_ports.clearEngineNote();
  }
  AppPreferences prefs = m_ports.prefs();
  // The connection layer has the last word on the mode. Its value is stored before publishing, so
  // that the state shows the mode it wants.
  if (snapshot.desiredMode != prefs.routingMode) {
    m_log.info(QStringLiteral("engine"),
               QStringLiteral("routing mode corrected by the connection layer: ") + enumName(snapshot.desiredMode));
    prefs.routingMode = snapshot.desiredMode;
    m_ports.setPrefs(prefs);
  }
  publish();
}

void EnginePublisher::onSubscriptionsChanged(const SubscriptionsSnapshot& snapshot) {
  const std::optional<QString> target = snapshot.connectionTarget();
  // Compared before the remembered values are overwritten. Other changes to the subscriptions do
  // not call for a reload.
  const bool changed = snapshot.merged.outboundsJson != m_lastOutboundsJson || target != m_lastConnectionTarget;
  m_lastOutboundsJson = snapshot.merged.outboundsJson;
  m_lastConnectionTarget = target;
  m_ports.subscriptionsChanged(snapshot.sources);
  // The reload runs on its own and the publish below does not wait for it to finish. Until the
  // engine has started, the change is just remembered.
  if (changed && m_ports.started()) reload();
  publish();
}

QCoro::Task<void> EnginePublisher::reload() {
  const LifetimeToken life = m_lifetime.token();
  try {
    // Nobody awaits this task, so a failure has to be caught and logged here or it would go
    // unnoticed.
    co_await m_connection.reload(ReloadTrigger::subscriptionsChanged);
  } catch (...) {
    if (life.expired()) co_return;
    m_log.warn(QStringLiteral("engine"), QStringLiteral("reload failed: ") + failureText(std::current_exception()));
  }
}

}  // namespace vantor
