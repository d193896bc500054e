#pragma once

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/async/clock.h"
#include "base/async/lifetime.h"
#include "core/contracts/local_notifier.h"
#include "core/diag/diagnostic_log.h"
#include "core/engine/reminder_ledger.h"
#include "core/model/connection_incident.h"
#include "core/model/subscription_source.h"
#include "core/model/time_point.h"
#include "core/storage/key_value_store.h"

namespace vantor {

// The values the engine hands the center; an omitted one keeps the stored value.
struct NotificationUpdate {
  std::optional<bool> enabled{};
  std::optional<QList<SubscriptionSource>> sources{};
  std::optional<NotificationTexts> texts{};
};

// Decides which local notifications the user gets: the tunnel-down alert 90 s
// after an unexpected drop while the window is inactive, the reconnect-paused
// alert, and the expiry reminders, shown once across restarts through the
// ledger in the preference store. Without texts nothing is shown or planned.
// Notifier failures are logged under "notify" and never retried. The
// notifier, store, log and clock must outlive the center. Event-loop thread only.
class NotificationCenter final {
 public:
  static constexpr const char* kLedgerKey = "vantor.notifications.reminderLedger";
  static constexpr std::chrono::seconds kTunnelDownDelay{90};
  static constexpr std::chrono::seconds kReminderTimerCap{60};

  NotificationCenter(LocalNotifier& notifier, KeyValueStore& store, DiagnosticLog& log, Clock& clock);
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  void onIncident(const ConnectionIncident& incident);
  void update(NotificationUpdate update);
  void setActive(bool active);
  void appOpened();

  // One in-process reminder step: read the ledger, plan, write the ledger
  // when it changed, show what is due and arm the next step.
  void stepReminders();

 private:
  void showTunnelAlert(bool reconnectPaused);
  void clearTunnelAlerts(bool forced);
  void syncReminders();
  void syncSchedule();
  void writeLedger(const ReminderLedger& ledger);
  void guarded(const QString& label, const std::function<QCoro::Task<void>()>& call,
               std::function<void()> onFailure = nullptr);
  TimePoint now() const;

  LocalNotifier& m_notifier;
  KeyValueStore& m_store;
  DiagnosticLog& m_log;
  Clock& m_clock;
  TimePoint m_createdAt;
  bool m_enabled = false;
  std::optional<NotificationTexts> m_texts;
  QList<SubscriptionSource> m_sources;
  bool m_appActive = false;
  std::optional<QList<LocalNotice>> m_lastScheduled;
  TimerHandle m_reminderTimer;
  TimerHandle m_tunnelDownTimer;
  bool m_alertShown = false;
  Lifetime m_lifetime;
};

}  // namespace vantor
