/*
 * Applies the user's settings: plain ones are stored and published, while launch at login and
 * notifications first ask the host or the system and store what it answered. Permission work
 * shares a request flag, a blocked flag and a generation count, so late answers cannot undo a
 * newer choice. Coming to the foreground starts a fresh look at the permission. Failures of the
 * host calls made here as coroutines are logged, not thrown.
 */
#include "core/engine/engine_preference_commands.h"

#include <exception>
#include <utility>

#include "core/contracts/connection_service.h"
#include "core/contracts/desktop_shell.h"
#include "core/contracts/local_notifier.h"
#include "core/contracts/update_scheduler.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"

namespace vantor {

namespace {

const QString kPreferenceCommandsTag = QStringLiteral("engine");

}  // namespace

EnginePreferenceCommands::EnginePreferenceCommands(DesktopShell& shell, LocalNotifier& notifier,
                                                   ConnectionService& connection, UpdateScheduler& scheduler,
                                                   DiagnosticLog& log, EnginePreferencePorts ports)
    : m_shell(shell),
      m_notifier(notifier),
      m_connection(connection),
      m_scheduler(scheduler),
      m_log(log),
      m_ports(std::move(ports)) {}

// An unchanged value is neither written nor published.
void EnginePreferenceCommands::store(AppPreferences prefs) {
  if (prefs == m_ports.prefs()) return;
  m_ports.setPrefs(std::move(prefs));
  m_ports.publish();
}

void EnginePreferenceCommands::setLanguage(AppLanguage language) { store(m_ports.prefs().withLanguage(language)); }

void EnginePreferenceCommands::setAppearance(Appearance appearance) {
  store(m_ports.prefs().withAppearance(appearance));
}

void EnginePreferenceCommands::setAutoConnect(bool on) { store(m_ports.prefs().withAutoConnect(on)); }

void EnginePreferenceCommands::setKeepRunningOnClose(bool keep) {
  store(m_ports.prefs().withKeepRunningOnClose(keep));
  // Not awaited, so the setting is stored and published without waiting for the shell.
  tellCloseBehavior(keep);
}

QCoro::Task<void> EnginePreferenceCommands::tellCloseBehavior(bool keep) {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_shell.setCloseBehavior(keep);
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("setCloseBehavior failed: ") + failureText(std::current_exception()));
  }
}

// Stores what is really in force, not what was asked. Asked for true, with the set failing and the
// get answering false, it stores and returns false.
QCoro::Task<bool> EnginePreferenceCommands::setLaunchAtLogin(bool on) {
  const LifetimeToken life = m_lifetime.token();
  std::optional<bool> inForce;
  std::exception_ptr setFailure;
  try {
    inForce = co_await m_shell.autoStartSet(on);
  } catch (...) {
    // Kept for later because a coroutine cannot await inside a catch handler, and the fallback get
    // has to be awaited.
    setFailure = std::current_exception();
  }
  // With the object gone nothing can be stored, so the shell's answer is returned, or the
  // requested value if there is none.
  if (life.expired()) co_return inForce.value_or(on);
  if (setFailure) {
    warn(QStringLiteral("autoStartSet failed: ") + failureText(setFailure));
    try {
      // A failure here is swallowed; the stored value then serves as the answer.
      inForce = co_await m_shell.autoStartGet();
    } catch (...) {
    }
    if (life.expired()) co_return inForce.value_or(on);
  }
  // Read after the waits, so that settings changed in the meantime are kept.
  const AppPreferences prefs = m_ports.prefs();
  const bool result = inForce.value_or(prefs.launchAtLogin);
  if (prefs.launchAtLogin != result) m_ports.setPrefs(prefs.withLaunchAtLogin(result));
  m_ports.publish();
  co_return result;
}

QCoro::Task<void> EnginePreferenceCommands::setNotificationsEnabled(bool on) {
  if (!on) {
    // Makes a request still out stale. Clearing the flag as well lets the user switch on again at
    // once, without waiting for the old answer.
    ++m_permissionGeneration;
    m_requestInFlight = false;
    m_blockedBySystem = false;
    applyNotificationsEnabled(false);
    co_return;
  }
  // Already on, or already asking: a second request would add nothing.
  if (m_ports.prefs().notificationsEnabled || m_requestInFlight) co_return;
  m_requestInFlight = true;
  // Request 1 goes out, switching off raises the count to 2, and switching on again sends request
  // 3. When answer 1 arrives, 1 differs from 3 and it is dropped.
  const quint64 request = ++m_permissionGeneration;
  const LifetimeToken life = m_lifetime.token();
  bool granted = false;
  try {
    granted = co_await m_notifier.requestPermission();
  } catch (...) {
    if (life.expired()) co_return;
    // Goes on with granted still false, so a failed request is treated like a refusal.
    warn(QStringLiteral("notification permission request failed: ") + failureText(std::current_exception()));
  }
  // A switch-off or a newer request since makes this answer stale.
  if (life.expired() || request != m_permissionGeneration) co_return;
  // Cleared after the stale check, because by then the flag may belong to a newer request.
  m_requestInFlight = false;
  info(granted ? QStringLiteral("notification permission granted") : QStringLiteral("notification permission denied"));
  m_blockedBySystem = !granted;
  applyNotificationsEnabled(granted);
}

// Preferences are written on a change only, but the notification center and the published state
// are updated each time, as the blocked flag may have changed while the switch did not.
void EnginePreferenceCommands::applyNotificationsEnabled(bool enabled) {
  const AppPreferences prefs = m_ports.prefs();
  if (prefs.notificationsEnabled != enabled) m_ports.setPrefs(prefs.withNotificationsEnabled(enabled));
  NotificationUpdate update;
  update.enabled = enabled;
  m_ports.updateNotifications(std::move(update));
  m_ports.publish();
}

QCoro::Task<void> EnginePreferenceCommands::reconcileNotifications() {
  if (m_requestInFlight) co_return;
  // Off and not blocked is the user's own choice, so the system's permission does not matter.
  if (!m_ports.prefs().notificationsEnabled && !m_blockedBySystem) co_return;
  // Copied but not raised: a mere query must not make a permission request stale.
  const quint64 generation = m_permissionGeneration;
  const LifetimeToken life = m_lifetime.token();
  NotificationPermission permission = NotificationPermission::notDetermined;
  try {
    permission = co_await m_notifier.permission();
  } catch (...) {
    if (!life.expired()) {
      warn(QStringLiteral("notification permission query failed: ") + failureText(std::current_exception()));
    }
    co_return;
  }
  // A request or switch-off made during the query knows better than this answer.
  if (life.expired() || m_requestInFlight || generation != m_permissionGeneration) co_return;
  if (permission == NotificationPermission::denied) {
    if (m_ports.prefs().notificationsEnabled) info(QStringLiteral("notifications turned off in system settings"));
    m_blockedBySystem = true;
    applyNotificationsEnabled(false);
    co_return;
  }
  // Once the permission is no longer denied, the blocked mark goes away but notifications stay
  // off; the user has to switch them on again.
  if (!m_ports.prefs().notificationsEnabled && m_blockedBySystem) {
    m_blockedBySystem = false;
    m_ports.publish();
  }
}

QCoro::Task<void> EnginePreferenceCommands::openNotificationSettings() {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_notifier.openSettings();
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("open notification settings failed: ") + failureText(std::current_exception()));
  }
}

void EnginePreferenceCommands::setAppActive(bool active) { m_ports.setNotificationsActive(active); }

void EnginePreferenceCommands::setForeground(bool foreground) {
  // Passed on for each report, ahead of the filter below.
  m_connection.setForeground(foreground);
  // Every focus change reports the foreground; only coming to it from the
  // background retests, schedules and asks for the permission.
  const bool comingToFront = foreground && !m_foreground;
  // Updated before the early return, so that going to the background is remembered and the next
  // return counts. The first report of true counts too, since the field starts false.
  m_foreground = foreground;
  if (!comingToFront) return;
  m_ports.currentLineForeground();
  m_scheduler.onForeground();
  reconcileNotifications();
}

void EnginePreferenceCommands::setNotificationTexts(NotificationTexts texts) {
  if (m_lastNotificationTexts == texts) return;
  // A copy stays here for the next comparison, because the argument is moved into the update
  // below.
  m_lastNotificationTexts = texts;
  NotificationUpdate update;
  update.texts = std::move(texts);
  m_ports.updateNotifications(std::move(update));
}

void EnginePreferenceCommands::setTrayLabels(TrayLabels labels) {
  // The remembered labels start empty, which equals no value, so the first set is always pushed.
  if (m_lastTrayLabels == labels) return;
  m_lastTrayLabels = labels;
  m_shell.pushTrayLabels(std::move(labels));
}

void EnginePreferenceCommands::info(const QString& text) { m_log.info(kPreferenceCommandsTag, text); }
void EnginePreferenceCommands::warn(const QString& text) { m_log.warn(kPreferenceCommandsTag, text); }

}  // namespace vantor
