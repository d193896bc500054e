/*
 * Receives the host's tray calls on one channel and republishes them to two broadcasters, one for
 * tray commands and one for links. Nothing arrives until ensureHandler() has run. Recognised
 * methods are answered with success after publishing, even when their argument was unusable and
 * nothing was published.
 */
#include "platform/desktop/desktop_bridge.h"

#include "channels/bridge/tray.h"
#include "platform/channel_call.h"

namespace vantor {

DesktopBridge::DesktopBridge(MethodChannel channel) : m_channel(std::move(channel)) {}

DesktopBridge::~DesktopBridge() {
  // The installed handler captures `this`, so it must go first. A bridge that never installed one
  // leaves the channel's handler alone.
  if (m_handlerInstalled) m_channel.setMethodCallHandler(nullptr);
}

void DesktopBridge::ensureHandler() {
  if (m_handlerInstalled) return;
  m_handlerInstalled = true;
  m_channel.setMethodCallHandler([this](MethodCall call, MethodReply reply) { handle(call, reply); });
}

void DesktopBridge::handle(const MethodCall& call, const MethodReply& reply) {
  if (call.method == bridge::tray::kTrayToggle) {
    m_commands.publish(TrayToggle{});
  } else if (call.method == bridge::tray::kTrayOpen) {
    const std::optional<QString> page = valueText(call.arguments);
    if (const std::optional<TrayPage> known = page ? enumFromName<TrayPage>(*page) : std::nullopt) {
      m_commands.publish(TrayOpen{*known});
    }
  } else if (call.method == bridge::tray::kOpenUrl) {
    const std::optional<QString> link = valueText(call.arguments);
    if (link && !link->isEmpty()) m_links.publish(*link);
  } else {
    reply.notImplemented(std::string(bridge::tray::kChannel) + " 不认识 " + call.method);
    return;
  }
  reply.success();
}

}  // namespace vantor
