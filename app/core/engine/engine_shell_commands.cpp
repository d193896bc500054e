/*
 * Turns tray commands and deep links into calls on the engine's ports. It keeps no state of its
 * own: the phase and the connection target are asked for anew on each tray command, and pages,
 * import requests and error texts leave as events.
 */
#include "core/engine/engine_shell_commands.h"

#include <utility>

#include "core/contracts/import_link_rules.h"
#include "core/contracts/user_facing_messages.h"
#include "core/model/deep_link_request.h"
#include "core/model/enum_text.h"

namespace vantor {

EngineShellCommands::EngineShellCommands(const ImportLinkRules& links, const UserFacingMessages& messages,
                                         EngineShellPorts ports)
    : m_links(links), m_messages(messages), m_ports(std::move(ports)) {}

void EngineShellCommands::onTrayCommand(const TrayCommand& command) {
  if (const auto* open = std::get_if<TrayOpen>(&command)) {
    m_ports.publishEvent(OpenPageEvent{enumName(open->page)});
    return;
  }
  const ConnectionLayerPhase phase = m_ports.phase();
  // Connecting counts as on, so the same tray command also calls off an attempt still under way.
  if (phase == ConnectionLayerPhase::on || phase == ConnectionLayerPhase::connecting) {
    m_ports.setConnection(false);
  } else if (!m_ports.connectionTarget()) {
    // With no node to connect to, the home page opens and no connection is tried.
    m_ports.publishEvent(OpenPageEvent{QStringLiteral("home")});
  } else {
    m_ports.setConnection(true);
  }
}

void EngineShellCommands::onLink(const QString& text) {
  const std::optional<DeepLinkRequest> request = m_links.parseDeepLink(text);
  // Text the parser gives no request for is dropped without an event.
  if (!request) return;
  if (const auto* import = std::get_if<DeepLinkImport>(&*request)) {
    m_ports.publishEvent(ImportRequestEvent{import->url});
  } else {
    m_ports.publishEvent(ImportErrorEvent{m_messages.error(std::get<DeepLinkError>(*request).message)});
  }
}

}  // namespace vantor
