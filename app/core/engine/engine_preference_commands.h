#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "base/async/lifetime.h"
#include "core/engine/notification_center.h"
#include "core/model/app_preferences.h"
#include "core/model/notification_texts.h"
#include "core/model/tray_labels.h"

namespace vantor {

class ConnectionService;
class DesktopShell;
class DiagnosticLog;
class LocalNotifier;
class UpdateScheduler;

// What the engine lends its preference commands.
struct EnginePreferencePorts {
  std::function<AppPreferences()> prefs{};
  std::function<void(AppPreferences)> setPrefs{};  // replaces them at once, writes without waiting
  std::function<void()> publish{};                 // composes and publishes the state
  std::function<void(NotificationUpdate)> updateNotifications{};  // the notification center's update
  std::function<void(bool active)> setNotificationsActive{};     // the notification center's setActive
  std::function<void()> currentLineForeground{};                 // the current-line retester's onForeground
};

// The settings the engine keeps, the notification switch with the system's
// permission, foreground changes and the texts handed on to the host.
// Notifications are on only after the system granted permission; only the
// answer to the newest permission request counts, and switching off drops
// every answer still out. Every argument must outlive it. Event-loop thread only.
class EnginePreferenceCommands final {
 public:
  EnginePreferenceCommands(DesktopShell& shell, LocalNotifier& notifier, ConnectionService& connection,
                           UpdateScheduler& scheduler, DiagnosticLog& log, EnginePreferencePorts ports);

  // The system refuses notifications although the user wanted them.
  bool notificationsBlockedBySystem() const { return m_blockedBySystem; }

  void setLanguage(AppLanguage language);
  void setAppearance(Appearance appearance);
  void setAutoConnect(bool on);
  // Always tells the shell, also when the value stays.
  void setKeepRunningOnClose(bool keep);
  // The setting now in force: the shell's answer to the set, else to a get,
  // else the stored one.
  QCoro::Task<bool> setLaunchAtLogin(bool on);
  QCoro::Task<void> setNotificationsEnabled(bool on);
  // Follows a permission the user changed in the system settings.
  QCoro::Task<void> reconcileNotifications();
  QCoro::Task<void> openNotificationSettings();
  void setAppActive(bool active);
  void setForeground(bool foreground);
  // Equal texts handed again are dropped.
  void setNotificationTexts(NotificationTexts texts);
  void setTrayLabels(TrayLabels labels);

 private:
  void store(AppPreferences prefs);
  void applyNotificationsEnabled(bool enabled);
  QCoro::Task<void> tellCloseBehavior(bool keep);
  void info(const QString& text);
  void warn(const QString& text);

  DesktopShell& m_shell;
  LocalNotifier& m_notifier;
  ConnectionService& m_connection;
  UpdateScheduler& m_scheduler;
  DiagnosticLog& m_log;
  EnginePreferencePorts m_ports;
  bool m_blockedBySystem = false;
  bool m_requestInFlight = false;
  bool m_foreground = false;
  quint64 m_permissionGeneration = 0;  // raised by every request and every switch-off
  std::optional<NotificationTexts> m_lastNotificationTexts;
  std::optional<TrayLabels> m_lastTrayLabels;
  Lifetime m_lifetime;
};

}  // namespace vantor
