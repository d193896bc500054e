#pragma once

#include "core/contracts/local_notifier.h"

namespace vantor {

// Shows nothing. It claims to schedule reminders itself so that they are
// handed over and dropped; permission reads denied. Event-loop thread only.
class NoLocalNotifier final : public LocalNotifier {
 public:
  bool nativeTunnelAlerts() const override { return false; }
  bool nativeReminders() const override { return true; }
  QCoro::Task<bool> show(LocalNotice notice) override;
  QCoro::Task<NotificationPermission> permission() override;
  QCoro::Task<bool> requestPermission() override;
  QCoro::Task<bool> openSettings() override;
  QCoro::Task<void> scheduleReminders(QList<LocalNotice> reminders) override;
  QCoro::Task<bool> clearTunnelAlerts() override;
  QCoro::Task<void> postReconnectPaused() override;
};

}  // namespace vantor
