#include "platform/desktop/desktop_local_notifier.h"

#include "platform/channel_call.h"

namespace vantor {

namespace {

Value timeValue(const std::optional<TimePoint>& time) { return time ? Value::int64(epochMsFloor(*time)) : Value(); }

QCoro::Task<bool> askFlag(MethodChannel channel, std::string method, Value arguments) {
  const Value reply = co_await callChannel(channel, std::move(method), std::move(arguments));
  co_return reply.asBool().value_or(false);
}

}  // namespace

DesktopLocalNotifier::DesktopLocalNotifier(MethodChannel channel, bool nativeReminders)
    : m_channel(std::move(channel)), m_nativeReminders(nativeReminders) {}

std::vector<DesktopLocalNotifier::WireEntry> DesktopLocalNotifier::wireEntries(const LocalNotice& notice) {
  return {
      {"id", textValue(notice.id)},           {"title", textValue(notice.title)},
      {"body", textValue(notice.body)},       {"group", textValue(notice.group)},
      {"fireAtMs", timeValue(notice.fireAt)}, {"expireAtMs", timeValue(notice.expireAt)},
  };
}

Value DesktopLocalNotifier::toWire(const LocalNotice& notice) {
  Value::Map map;
  for (WireEntry& entry : wireEntries(notice)) map.emplace(std::move(entry.first), std::move(entry.second));
  return Value(std::move(map));
}

QCoro::Task<bool> DesktopLocalNotifier::show(LocalNotice notice) { return askFlag(m_channel, "show", toWire(notice)); }

QCoro::Task<NotificationPermission> DesktopLocalNotifier::permission() {
  const Value reply = co_await callChannel(m_channel, "permission");
  const std::string* text = reply.asString();
  if (text && *text == "granted") co_return NotificationPermission::granted;
  if (text && *text == "denied") co_return NotificationPermission::denied;
  co_return NotificationPermission::notDetermined;
}

QCoro::Task<bool> DesktopLocalNotifier::requestPermission() { return askFlag(m_channel, "requestPermission", {}); }

QCoro::Task<bool> DesktopLocalNotifier::openSettings() { return askFlag(m_channel, "openSettings", {}); }

QCoro::Task<void> DesktopLocalNotifier::scheduleReminders(QList<LocalNotice> reminders) {
  if (!m_nativeReminders) co_return;
  Value::List wire;
  wire.reserve(static_cast<std::size_t>(reminders.size()));
  for (const LocalNotice& notice : reminders) wire.push_back(toWire(notice));
  Value arguments = Value::Map{{"reminders", Value(std::move(wire))}};
  co_await callChannel(m_channel, "schedule", std::move(arguments));
}

QCoro::Task<bool> DesktopLocalNotifier::clearTunnelAlerts() { return askFlag(m_channel, "clearTunnelAlerts", {}); }

QCoro::Task<void> DesktopLocalNotifier::postReconnectPaused() { co_return; }

}  // namespace vantor
