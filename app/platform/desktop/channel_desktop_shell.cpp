/*
 * Sends the tray model, tray labels, autostart and close behaviour to the host as method calls,
 * and passes on the tray commands that come back. pushTray stores the model and starts a periodic
 * timer, through which sendModel repeats the last one. Questions with an answer run in free
 * coroutines that hold their own channel and do not touch the shell after it is asked.
 */
#include "platform/desktop/channel_desktop_shell.h"

#include "channels/bridge/tray.h"
#include "core/model/enum_text.h"
#include "platform/channel_call.h"

namespace vantor {

namespace {

QCoro::Task<bool> askShellFlag(MethodChannel channel, std::string method, Value arguments) {
  const Value reply = co_await callChannel(channel, std::move(method), std::move(arguments));
  co_return reply.asBool().value_or(false);
}

QCoro::Task<bool> askHidden(MethodChannel channel) {
  try {
    const Value reply = co_await callChannel(channel, bridge::tray::kLaunchInfo);
    const Value* hidden = reply.find(bridge::tray::kHiddenKey);
    // A missing key, a null or a value that is no bool compares unequal and gives false.
    co_return hidden && hidden->asBool() == std::optional<bool>(true);
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace

ChannelDesktopShell::ChannelDesktopShell(std::shared_ptr<DesktopBridge> bridge, Clock& clock)
    : m_bridge(std::move(bridge)), m_clock(clock) {}

std::vector<ChannelDesktopShell::WireEntry> ChannelDesktopShell::modelWireEntries(const TrayModel& model) {
  return {
      {bridge::tray::kConnStatusKey, textValue(enumName(model.connStatus))},
      {bridge::tray::kCanConnectKey, Value(model.canConnect)},
      {bridge::tray::kNodeKey, textValue(model.node)},
  };
}

std::vector<ChannelDesktopShell::WireEntry> ChannelDesktopShell::labelsWireEntries(const TrayLabels& labels) {
  std::vector<WireEntry> out;
  for (const TrayLabels::Entry& entry : labels.wireEntries()) {
    out.emplace_back(entry.first.toStdString(), textValue(entry.second));
  }
  return out;
}

Value ChannelDesktopShell::toWire(const std::vector<WireEntry>& entries) {
  Value::Map map;
  // A later entry under the same key wins, as in an ordered map written in turn.
  for (const WireEntry& entry : entries) map.insert_or_assign(entry.first, entry.second);
  return Value(std::move(map));
}

Broadcaster<TrayCommand>& ChannelDesktopShell::commands() {
  m_bridge->ensureHandler();
  return m_bridge->commands();
}

void ChannelDesktopShell::pushTray(TrayModel model) {
  // Compared before the new model replaces the old one.
  const bool changed = !m_lastModel || *m_lastModel != model;
  m_lastModel = std::move(model);
  // An equal model is dropped only while the timer runs; otherwise it is sent and the timer
  // started again.
  if (!changed && m_resend && m_resend->isActive()) return;
  sendModel();
  // Started anew after each direct send, so the next repeat comes a full period later. The
  // callback holds a bare `this`, so the timer must not outlive the shell.
  m_resend = m_clock.periodic(kResendPeriod, [this] { sendModel(); });
}

// Needs a stored model; pushTray sets it before the first send and before the timer exists.
void ChannelDesktopShell::sendModel() {
  // Fire and forget: the answer, an error or a missing handler changes nothing.
  (void)m_bridge->channel().invokeMethod(bridge::tray::kModel, toWire(modelWireEntries(*m_lastModel)));
}

// Labels are not stored, so the timer does not repeat them.
void ChannelDesktopShell::pushTrayLabels(TrayLabels labels) {
  (void)m_bridge->channel().invokeMethod(bridge::tray::kLabels, toWire(labelsWireEntries(labels)));
}

QCoro::Task<bool> ChannelDesktopShell::autoStartGet() { return askShellFlag(m_bridge->channel(), bridge::tray::kAutoStartGet, {}); }

QCoro::Task<bool> ChannelDesktopShell::autoStartSet(bool on) {
  return askShellFlag(m_bridge->channel(), bridge::tray::kAutoStartSet, Value::Map{{bridge::tray::kOnKey, Value(on)}});
}

QCoro::Task<void> ChannelDesktopShell::setCloseBehavior(bool keepRunning) {
  Value arguments = Value::Map{{bridge::tray::kKeepRunningKey, Value(keepRunning)}};
  // The reply's value is dropped; awaiting it lets channel errors reach the caller.
  co_await callChannel(m_bridge->channel(), bridge::tray::kCloseBehavior, std::move(arguments));
}

QCoro::Task<bool> ChannelDesktopShell::launchedHidden() {
  m_bridge->ensureHandler();
  return askHidden(m_bridge->channel());
}

}  // namespace vantor
