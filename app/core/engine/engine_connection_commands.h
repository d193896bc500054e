#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "base/async/lifetime.h"
#include "core/engine/engine_event.h"
#include "core/model/app_preferences.h"

namespace vantor {

class ConnectionService;
class DiagnosticLog;

// What the engine lends its connection commands.
struct EngineConnectionPorts {
  std::function<AppPreferences()> prefs{};
  std::function<void(AppPreferences)> setPrefs{};  // replaces them at once, writes without waiting
  std::function<std::optional<QString>()> connectionTarget{};
  std::function<QCoro::Task<bool>()> online{};
  std::function<QList<TunnelMethod>()> supportedMethods{};
  std::function<void()> publish{};  // composes and publishes the state
  std::function<void(EngineEvent)> publishEvent{};
};

// Connect, disconnect and the changes of how the tunnel runs, with the
// engine's own failure note. A disconnect asked for while a command waits
// cancels that command's follow-up. The connection service and the log must
// outlive it. Event-loop thread only.
class EngineConnectionCommands final {
 public:
  EngineConnectionCommands(ConnectionService& connection, DiagnosticLog& log, EngineConnectionPorts ports);

  // Shown as the failure text while the connection layer has none of its own.
  const std::optional<QString>& engineNote() const { return m_engineNote; }
  void clearEngineNote() { m_engineNote.reset(); }

  QCoro::Task<void> setConnection(bool on);
  QCoro::Task<void> setTunnelMethod(TunnelMethod method);
  void setRoutingMode(RoutingMode mode);
  void setRuleSource(UserRuleSource source);
  QCoro::Task<void> reconnectAfterUpgrade();
  void acknowledgeFailure();

 private:
  struct PendingSwitch {
    TunnelMethod previous;
    quint64 userGeneration;
  };

  QCoro::Task<void> connectWhenOnline();
  QCoro::Task<void> switchRunning(TunnelMethod previous);
  QCoro::Task<void> watchModeChange(RoutingMode mode);
  QCoro::Task<void> reloadForRules();
  void info(const QString& text);
  void warn(const QString& text);

  ConnectionService& m_connection;
  DiagnosticLog& m_log;
  EngineConnectionPorts m_ports;
  std::optional<QString> m_engineNote;
  quint64 m_userActionGeneration = 0;
  std::optional<PendingSwitch> m_pendingMethodSwitch;
  quint64 m_methodSwitchGeneration = 0;
  Lifetime m_lifetime;
};

}  // namespace vantor
