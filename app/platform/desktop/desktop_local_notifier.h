#pragma once

#include <string>
#include <utility>
#include <vector>

#include "channels/method_channel.h"
#include "channels/value.h"
#include "core/contracts/local_notifier.h"

namespace vantor {

// Shows notices through the host on "bridge/notify" (the host shows them as
// tray balloons and reads the system's notification setting). Keeps no state
// between calls; each call completes when the host answers, and channel
// errors (PlatformException, MissingHandlerException) reach the caller.
// Event-loop thread only; the messenger endpoint must outlive the notifier.
class DesktopLocalNotifier final : public LocalNotifier {
 public:
  using WireEntry = std::pair<std::string, Value>;

  // `nativeReminders`: the host schedules reminders itself (not on Windows).
  explicit DesktopLocalNotifier(MethodChannel channel, bool nativeReminders = false);

  // The notice as the host reads it, in this order: "id", "title", "body",
  // "group", "fireAtMs", "expireAtMs"; the times as whole milliseconds since
  // the epoch rounded down, or null when absent.
  static std::vector<WireEntry> wireEntries(const LocalNotice& notice);
  // wireEntries as a map (the host reads by key).
  static Value toWire(const LocalNotice& notice);

  bool nativeTunnelAlerts() const override { return false; }
  bool nativeReminders() const override { return m_nativeReminders; }
  // True only for a reply of exactly true (also below).
  QCoro::Task<bool> show(LocalNotice notice) override;
  // "granted" and "denied" read as such; any other reply as notDetermined.
  QCoro::Task<NotificationPermission> permission() override;
  QCoro::Task<bool> requestPermission() override;
  QCoro::Task<bool> openSettings() override;
  // Sends nothing unless nativeReminders.
  QCoro::Task<void> scheduleReminders(QList<LocalNotice> reminders) override;
  QCoro::Task<bool> clearTunnelAlerts() override;
  // Nothing: the module posts the reconnect-paused alert itself as a notice.
  QCoro::Task<void> postReconnectPaused() override;

 private:
  MethodChannel m_channel;
  bool m_nativeReminders;
};

}  // namespace vantor
