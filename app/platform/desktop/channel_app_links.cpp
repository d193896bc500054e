/*
 * Serves launch links from the desktop bridge: the stream of forwarded ones, and a single question
 * for the link the program started with.
 */
#include "platform/desktop/channel_app_links.h"

#include "channels/bridge/tray.h"
#include "platform/channel_call.h"

namespace vantor {

namespace {

// A free function with its own channel, so a pending question does not depend on the
// ChannelAppLinks object.
QCoro::Task<std::optional<QString>> askLaunchUrl(MethodChannel channel) {
  try {
    const Value reply = co_await callChannel(channel, bridge::tray::kTakeLaunchUrl);
    std::optional<QString> link = valueText(reply);
    if (link && !link->isEmpty()) co_return link;
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

}  // namespace

ChannelAppLinks::ChannelAppLinks(std::shared_ptr<DesktopBridge> bridge) : m_bridge(std::move(bridge)) {}

Broadcaster<QString>& ChannelAppLinks::links() {
  m_bridge->ensureHandler();
  return m_bridge->links();
}

QCoro::Task<std::optional<QString>> ChannelAppLinks::takeLaunchUrl() {
  m_bridge->ensureHandler();
  return askLaunchUrl(m_bridge->channel());
}

}  // namespace vantor
