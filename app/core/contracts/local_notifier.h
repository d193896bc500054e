#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"
#include "core/model/notification_texts.h"
#include "core/model/time_point.h"

namespace vantor {

enum class NotificationPermission { granted, denied, notDetermined };

template <>
struct EnumNames<NotificationPermission> {
  static constexpr std::string_view type = "NotificationPermission";
  static constexpr std::array<std::string_view, 3> names{"granted", "denied", "notDetermined"};
};

// One notification.
struct LocalNotice {
  QString id{};     // tunnel alerts use "tunnel.alert"
  QString title{};
  QString body{};
  QString group{};  // "tunnel.alert" or "subscription.expiry"
  std::optional<TimePoint> fireAt{};  // none: now
  std::optional<TimePoint> expireAt{};

  bool operator==(const LocalNotice&) const = default;
  // "LocalNotice(<id> @ <fireAt in ISO-8601, or now>)".
  QString toString() const;
};

// Shows notifications. Channel errors reach the caller. Event-loop thread only.
class LocalNotifier {
 public:
  virtual ~LocalNotifier() = default;

  // The platform posts tunnel alerts itself (no on the desktop).
  virtual bool nativeTunnelAlerts() const = 0;
  // The platform schedules reminders itself (no on Windows).
  virtual bool nativeReminders() const = 0;
  // Shows the notice now; true when it was shown.
  virtual QCoro::Task<bool> show(LocalNotice notice) = 0;
  virtual QCoro::Task<NotificationPermission> permission() = 0;
  // True when granted.
  virtual QCoro::Task<bool> requestPermission() = 0;
  virtual QCoro::Task<bool> openSettings() = 0;
  // Hands the full list of future reminders over (only with nativeReminders).
  virtual QCoro::Task<void> scheduleReminders(QList<LocalNotice> reminders) = 0;
  // Withdraws the notices of the group "tunnel.alert".
  virtual QCoro::Task<bool> clearTunnelAlerts() = 0;
  // Only with nativeTunnelAlerts: post the reconnect-paused alert.
  virtual QCoro::Task<void> postReconnectPaused() = 0;
};

}  // namespace vantor
