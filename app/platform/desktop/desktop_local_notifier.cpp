/*
 * Turns notices into calls on the method channel and the host's replies into plain answers. A
 * notice passes through wireEntries into toWire, and both show and scheduleReminders send the
 * resulting map. The calls that answer a bool share askFlag, while permission compares the text of
 * its reply. The channel and the reminder flag are set in the constructor and not changed
 * afterwards.
 */
#include "platform/desktop/desktop_local_notifier.h"

#include "channels/bridge/notify.h"
#include "platform/channel_call.h"

namespace vantor {

namespace {

Value timeValue(const std::optional<TimePoint>& time) { return time ? Value::int64(epochMsFloor(*time)) : Value(); }

// The parameters are taken by value because show and its siblings return this task unawaited: the
// coroutine's frame must own what it uses after they have returned. A reply that holds no bool
// counts as false.
QCoro::Task<bool> askFlag(MethodChannel channel, std::string method, Value arguments) {
  const Value reply = co_await callChannel(channel, std::move(method), std::move(arguments));
  co_return reply.asBool().value_or(false);
}

}  // namespace

DesktopLocalNotifier::DesktopLocalNotifier(MethodChannel channel, bool nativeReminders)
    : m_channel(std::move(channel)), m_nativeReminders(nativeReminders) {}

std::vector<DesktopLocalNotifier::WireEntry> DesktopLocalNotifier::wireEntries(const LocalNotice& notice) {
  return {
      {bridge::notify::kIdKey, textValue(notice.id)},           {bridge::notify::kTitleKey, textValue(notice.title)},
      {bridge::notify::kBodyKey, textValue(notice.body)},       {bridge::notify::kGroupKey, textValue(notice.group)},
      {bridge::notify::kFireAtMsKey, timeValue(notice.fireAt)}, {bridge::notify::kExpireAtMsKey, timeValue(notice.expireAt)},
  };
}

Value DesktopLocalNotifier::toWire(const LocalNotice& notice) {
  Value::Map map;
  // The range-for keeps the returned vector alive until the loop ends, so its keys and values can
  // be moved out instead of copied.
  for (WireEntry& entry : wireEntries(notice)) map.emplace(std::move(entry.first), std::move(entry.second));
  return Value(std::move(map));
}

QCoro::Task<bool> DesktopLocalNotifier::show(LocalNotice notice) { return askFlag(m_channel, bridge::notify::kShow, toWire(notice)); }

QCoro::Task<NotificationPermission> DesktopLocalNotifier::permission() {
  const Value reply = co_await callChannel(m_channel, bridge::notify::kPermission);
  const std::string* text = reply.asString();
  // The pointer is null when the reply is not text, so it is tested before each comparison.
  if (text && *text == bridge::notify::kGranted) co_return NotificationPermission::granted;
  if (text && *text == bridge::notify::kDenied) co_return NotificationPermission::denied;
  co_return NotificationPermission::notDetermined;
}

QCoro::Task<bool> DesktopLocalNotifier::requestPermission() { return askFlag(m_channel, bridge::notify::kRequestPermission, {}); }

QCoro::Task<bool> DesktopLocalNotifier::openSettings() { return askFlag(m_channel, bridge::notify::kOpenSettings, {}); }

QCoro::Task<void> DesktopLocalNotifier::scheduleReminders(QList<LocalNotice> reminders) {
  if (!m_nativeReminders) co_return;
  Value::List wire;
  wire.reserve(static_cast<std::size_t>(reminders.size()));
  for (const LocalNotice& notice : reminders) wire.push_back(toWire(notice));
  Value arguments = Value::Map{{bridge::notify::kRemindersKey, Value(std::move(wire))}};
  // An empty list is still sent, as an empty list under its key. The reply is awaited but its
  // content is ignored.
  co_await callChannel(m_channel, bridge::notify::kSchedule, std::move(arguments));
}

QCoro::Task<bool> DesktopLocalNotifier::clearTunnelAlerts() { return askFlag(m_channel, bridge::notify::kClearTunnelAlerts, {}); }

QCoro::Task<void> DesktopLocalNotifier::postReconnectPaused() { co_return; }

}  // namespace vantor
