#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

#include "core/contracts/desktop_shell.h"
#include "core/engine/engine_event.h"
#include "core/model/connection_snapshot.h"

namespace vantor {

class ImportLinkRules;
class UserFacingMessages;

// What the engine lends the tray and deep-link handling.
struct EngineShellPorts {
  std::function<ConnectionLayerPhase()> phase{};
  std::function<std::optional<QString>()> connectionTarget{};
  std::function<QCoro::Task<void>(bool on)> setConnection{};
  std::function<void(EngineEvent)> publishEvent{};
};

// Tray commands and deep links. Links come from any local program, so they
// only ever become a request the interface confirms with the user, or an
// error text; nothing is imported here. The rule objects must outlive it.
// Event-loop thread only.
class EngineShellCommands final {
 public:
  EngineShellCommands(const ImportLinkRules& links, const UserFacingMessages& messages, EngineShellPorts ports);

  void onTrayCommand(const TrayCommand& command);
  void onLink(const QString& text);

 private:
  const ImportLinkRules& m_links;
  const UserFacingMessages& m_messages;
  EngineShellPorts m_ports;
};

}  // namespace vantor
