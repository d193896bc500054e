/*
 * Turns the user's connection choices into calls on the connection service. Changes of method,
 * routing mode and rule source are stored through the ports first, then applied to the connection.
 * Two counters let a resumed coroutine see what happened while it waited: one rises with each
 * request to switch off, the other with each method switch on a live connection. Coroutines that
 * touch members after a wait take a lifetime token beforehand and check it first, since the object
 * may be gone by then.
 */
#include "core/engine/engine_connection_commands.h"

#include <utility>

#include "core/contracts/connection_service.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/model/enum_text.h"

namespace vantor {

namespace {

const QString kConnectionCommandsTag = QStringLiteral("engine");

}  // namespace

EngineConnectionCommands::EngineConnectionCommands(ConnectionService& connection, DiagnosticLog& log,
                                                   EngineConnectionPorts ports)
    : m_connection(connection), m_log(log), m_ports(std::move(ports)) {}

// Switching off is handled by phase: off acknowledges the last failure, connecting or on is
// disconnected, and other phases need no further call. Switching on goes through the online check
// in connectWhenOnline.
QCoro::Task<void> EngineConnectionCommands::setConnection(bool on) {
  const ConnectionLayerPhase phase = m_connection.snapshot().phase;
  if (!on) {
    // Raised in each phase, even off: a connect still waiting for its online check has the phase
    // off, and this count is the one thing that tells it to give up.
    ++m_userActionGeneration;
    if (phase == ConnectionLayerPhase::off) {
      acknowledgeFailure();
    } else if (phase == ConnectionLayerPhase::connecting || phase == ConnectionLayerPhase::on) {
      const LifetimeToken life = m_lifetime.token();
      const bool stopped = co_await m_connection.disconnect(StopReason::user);
      // The token is tested first because the code below reads members. A successful stop needs no
      // notice here.
      if (life.expired() || stopped) co_return;
      // A stop the platform refused leaves the tunnel up (quick mode that
      // could not put the system proxy back): the switch alone would not say so.
      const ConnectionSnapshot after = m_connection.snapshot();
      if (after.phase == ConnectionLayerPhase::on && after.failure && !after.failure->message().isEmpty()) {
        m_ports.publishEvent(DisconnectRefusedEvent{after.failure->message()});
      }
    }
    co_return;
  }
  // Switching on starts from off alone; in another phase the request is dropped.
  if (phase != ConnectionLayerPhase::off) co_return;
  co_await connectWhenOnline();
}

// Checks for a target, then for a network, and connects if both are there. Each missing condition
// leaves its own note in the published state instead of throwing.
QCoro::Task<void> EngineConnectionCommands::connectWhenOnline() {
  m_engineNote.reset();
  // Copied before the wait. If it is 4 here and the user switches off during the online check, the
  // member becomes 5 and the method ends without a note or a connect.
  const quint64 generation = m_userActionGeneration;
  if (!m_ports.connectionTarget()) {
    m_engineNote = QStringLiteral("先添加订阅并选择一条线路");
    m_ports.publish();
    co_return;
  }
  const LifetimeToken life = m_lifetime.token();
  const bool online = co_await m_ports.online();
  if (life.expired()) co_return;
  if (generation != m_userActionGeneration) co_return;
  if (!online) {
    m_engineNote = QStringLiteral("当前没有网络连接。");
    m_ports.publish();
    co_return;
  }
  // Publishes the cleared note before the connect, which may take a while.
  m_ports.publish();
  co_await m_connection.connect(StartReason::user);
}

void EngineConnectionCommands::acknowledgeFailure() {
  m_engineNote.reset();
  m_connection.acknowledgeFailure();
  m_ports.publish();
}

// Stores the new method first, so that the reconnect in switchRunning finds it in the preferences.
// With no connection up or coming up, storing is all that is needed.
QCoro::Task<void> EngineConnectionCommands::setTunnelMethod(TunnelMethod method) {
  AppPreferences prefs = m_ports.prefs();
  const TunnelMethod previous = prefs.tunnelMethod;
  if (method == previous) co_return;
  if (!m_ports.supportedMethods().contains(method)) co_return;
  prefs.tunnelMethod = method;
  m_ports.setPrefs(prefs);
  m_ports.publish();
  const ConnectionLayerPhase phase = m_connection.snapshot().phase;
  if (phase != ConnectionLayerPhase::on && phase != ConnectionLayerPhase::connecting) co_return;
  co_await switchRunning(previous);
}

// Takes the connection down and up again for the method already stored. If it does not go down,
// the method in use before the series of switches is stored again.
QCoro::Task<void> EngineConnectionCommands::switchRunning(TunnelMethod previous) {
  const quint64 switchNumber = ++m_methodSwitchGeneration;
  // The first switch of a series sets the record and later ones keep it. Going from A to B to C,
  // the second call passes B as previous, but the record still says A, which is what a failed
  // switch must return to.
  if (!m_pendingMethodSwitch) m_pendingMethodSwitch = PendingSwitch{previous, m_userActionGeneration};
  // A local copy, because the member is reset below before these values are used.
  const PendingSwitch record = *m_pendingMethodSwitch;
  const LifetimeToken life = m_lifetime.token();

  bool down = false;
  try {
    down = co_await m_connection.disconnect(StopReason::switchingMethod);
  } catch (...) {
    // An older switch leaves the record alone, since a newer one still relies on it.
    if (!life.expired() && m_methodSwitchGeneration == switchNumber) m_pendingMethodSwitch.reset();
    throw;
  }
  if (life.expired()) co_return;
  if (m_methodSwitchGeneration == switchNumber) m_pendingMethodSwitch.reset();

  if (down) {
    // The count dates from the first switch of the series, so a disconnect during an earlier
    // switch also prevents the reconnect.
    if (m_userActionGeneration == record.userGeneration) {
      co_await m_connection.connect(StartReason::user);
    } else {
      info(QStringLiteral("switch tunnel method: the user disconnected meanwhile; not reconnecting"));
    }
    co_return;
  }
  // Only the newest switch of a series decides.
  if (m_methodSwitchGeneration != switchNumber) co_return;

  // Read again after the wait, so that other settings changed meanwhile are not overwritten. The
  // chosen method is saved before it is replaced, as the comparison and the log below need it.
  AppPreferences prefs = m_ports.prefs();
  const TunnelMethod chosen = prefs.tunnelMethod;
  prefs.tunnelMethod = record.previous;
  m_ports.setPrefs(prefs);
  m_ports.publish();
  const QString kept = enumName(record.previous);
  if (m_userActionGeneration != record.userGeneration) {
    info(QStringLiteral("switch tunnel method: the old connection did not go down, but the user disconnected "
                        "meanwhile; keeping %1, no notice")
             .arg(kept));
  } else if (chosen == record.previous) {
    info(QStringLiteral("switch tunnel method: the old connection did not go down; the choice was changed back "
                        "meanwhile, no notice"));
  } else {
    warn(QStringLiteral("switch tunnel method: the old connection did not go down in time; not switched to %1, "
                        "keeping %2")
             .arg(enumName(chosen), kept));
    m_ports.publishEvent(TunnelMethodNotSwitchedEvent{});
  }
}

void EngineConnectionCommands::setRoutingMode(RoutingMode mode) {
  AppPreferences prefs = m_ports.prefs();
  // Both values must match to skip the work. If the stored mode is right but the connection runs
  // another, choosing it again still sends it.
  if (mode == prefs.routingMode && mode == m_connection.snapshot().effectiveMode) return;
  prefs.routingMode = mode;
  m_ports.setPrefs(prefs);
  // Not awaited: the coroutine starts at once and goes on alone, so it has to deal with its own
  // failures.
  watchModeChange(mode);
  m_ports.publish();
}

QCoro::Task<void> EngineConnectionCommands::watchModeChange(RoutingMode mode) {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_connection.setMode(mode);
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("setMode failed: ") + failureText(std::current_exception()));
    m_ports.publish();
  }
}

void EngineConnectionCommands::setRuleSource(UserRuleSource source) {
  AppPreferences prefs = m_ports.prefs();
  if (source == prefs.ruleSource) return;
  prefs.ruleSource = source;
  m_ports.setPrefs(prefs);
  m_ports.publish();
  reloadForRules();
}

QCoro::Task<void> EngineConnectionCommands::reloadForRules() {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_connection.reload(ReloadTrigger::rulesChanged);
  } catch (...) {
    // Logging uses a member, so a failure that arrives after destruction is dropped.
    if (life.expired()) co_return;
    warn(QStringLiteral("reload failed: ") + failureText(std::current_exception()));
  }
}

// Unlike a user's connect, this one skips the online check, logs a missing target instead of
// showing a note, and passes its own start reason.
QCoro::Task<void> EngineConnectionCommands::reconnectAfterUpgrade() {
  const ConnectionLayerPhase phase = m_connection.snapshot().phase;
  if (phase != ConnectionLayerPhase::off) {
    info(QStringLiteral("reconnect after upgrade: already ") + enumName(phase));
    co_return;
  }
  if (!m_ports.connectionTarget()) {
    info(QStringLiteral("reconnect after upgrade: no connection target"));
    co_return;
  }
  m_engineNote.reset();
  m_ports.publish();
  co_await m_connection.connect(StartReason::autoReconnect);
}

void EngineConnectionCommands::info(const QString& text) { m_log.info(kConnectionCommandsTag, text); }
void EngineConnectionCommands::warn(const QString& text) { m_log.warn(kConnectionCommandsTag, text); }

}  // namespace vantor
