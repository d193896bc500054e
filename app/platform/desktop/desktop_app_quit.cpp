/*
 * Sends "quitApp" over the shared bridge's channel and reduces the outcome to a bool: a reply that
 * holds no bool and a thrown standard exception both give false.
 */
#include "platform/desktop/desktop_app_quit.h"

#include "platform/channel_call.h"

namespace vantor {

namespace {

QCoro::Task<bool> askQuit(MethodChannel channel) {
  try {
    const Value reply = co_await callChannel(channel, "quitApp");
    co_return reply.asBool().value_or(false);
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace

DesktopAppQuit::DesktopAppQuit(std::shared_ptr<DesktopBridge> bridge) : m_bridge(std::move(bridge)) {}

QCoro::Task<bool> DesktopAppQuit::request() { return askQuit(m_bridge->channel()); }

}  // namespace vantor
