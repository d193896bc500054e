/*
 * Turns connection incidents, window activity and subscription data into calls on the notifier. A
 * tunnel drop arms a delay timer, which is cancelled when the tunnel comes up, the user stops it,
 * reconnecting pauses, the window becomes active or notifications are switched off. Expiry
 * reminders go through syncReminders, which either hands the notifier a whole schedule or runs one
 * step here against the stored ledger. Notices built here need m_texts, so earlier syncs do
 * nothing until update has brought them.
 */
#include "core/engine/notification_center.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/diag/failure_kind.h"
#include "core/engine/expiry_reminders.h"

namespace vantor {

namespace {

const QString kTag = QStringLiteral("notify");
const QString kTunnelAlert = QStringLiteral("tunnel.alert");

// Lets a call that yields a value fit guarded, which takes void tasks; the value is dropped.
template <typename T>
QCoro::Task<void> discardValue(QCoro::Task<T> call) {
  co_await std::move(call);
}

// Failures are caught here because guarded drops the returned task and nobody else would see them.
// The token is checked before log and onFailure are touched, since the center may be gone by the
// time the call fails.
QCoro::Task<void> watchCall(QCoro::Task<void> call, QString label, DiagnosticLog* log, LifetimeToken alive,
                            std::function<void()> onFailure) {
  try {
    co_await std::move(call);
  } catch (...) {
    if (alive.expired()) co_return;
    log->warn(kTag, label + QStringLiteral(" failed: ") + failureKindName(std::current_exception()));
    if (onFailure) onFailure();
  }
}

QCoro::Task<void> watchLedgerWrite(QCoro::Task<void> write, DiagnosticLog* log, LifetimeToken alive) {
  try {
    co_await std::move(write);
  } catch (...) {
    if (!alive.expired()) log->warn(kTag, QStringLiteral("ledger write failed: ") + failureText(std::current_exception()));
  }
}

}  // namespace

NotificationCenter::NotificationCenter(LocalNotifier& notifier, KeyValueStore& store, DiagnosticLog& log, Clock& clock)
    : m_notifier(notifier), m_store(store), m_log(log), m_clock(clock), m_createdAt(now()) {}

NotificationCenter::~NotificationCenter() = default;

TimePoint NotificationCenter::now() const { return timeFromEpochMs(m_clock.wallMs()); }

void NotificationCenter::guarded(const QString& label, const std::function<QCoro::Task<void>()>& call,
                                 std::function<void()> onFailure) {
  // This try covers a call that throws before it has returned a task; failures within the task end
  // in watchCall.
  try {
    watchCall(call(), label, &m_log, m_lifetime.token(), std::move(onFailure));
  } catch (...) {
    m_log.warn(kTag, label + QStringLiteral(" failed: ") + failureKindName(std::current_exception()));
    if (onFailure) onFailure();
  }
}

void NotificationCenter::onIncident(const ConnectionIncident& incident) {
  const bool native = m_notifier.nativeTunnelAlerts();
  std::visit(
      [&](const auto& event) {
        using Event = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<Event, TunnelDroppedIncident>) {
          if (native || !m_enabled) return;
          m_tunnelDownTimer = m_clock.singleShot(kTunnelDownDelay, [this] {
            m_tunnelDownTimer.reset();
            if (!m_enabled) return;
            // Activity is judged when the timer ends, not at the drop: after a drop at 12:00:00
            // with the window in front until 12:00:40, the alert still comes at 12:01:30.
            if (m_appActive) {
              m_log.info(kTag, QStringLiteral("T1 skipped: app is in front"));
              return;
            }
            showTunnelAlert(false);
          });
        } else if constexpr (std::is_same_v<Event, TunnelCameUpIncident>) {
          m_tunnelDownTimer.reset();
          if (!native) clearTunnelAlerts(false);
        } else if constexpr (std::is_same_v<Event, UserStoppedIncident>) {
          m_tunnelDownTimer.reset();
        } else if constexpr (std::is_same_v<Event, ReconnectPausedIncident>) {
          m_tunnelDownTimer.reset();
          if (!m_enabled) return;
          if (!native) {
            showTunnelAlert(true);
            return;
          }
          m_log.info(kTag, QStringLiteral("reconnect paused → native posts T2"));
          guarded(QStringLiteral("postReconnectPaused"), [this] { return m_notifier.postReconnectPaused(); });
        }
      },
      incident);
}

void NotificationCenter::showTunnelAlert(bool reconnectPaused) {
  if (!m_texts) return;
  // Set before the outcome of show is known, so a later clear is sent even if showing failed.
  m_alertShown = true;
  m_log.info(kTag, reconnectPaused ? QStringLiteral("post T2 (reconnect paused)") : QStringLiteral("post T1 (tunnel down)"));
  LocalNotice notice;
  // Both alerts carry the same id and group; only their texts tell them apart.
  notice.id = kTunnelAlert;
  notice.group = kTunnelAlert;
  notice.title = reconnectPaused ? m_texts->reconnectPausedTitle : m_texts->tunnelDownTitle;
  notice.body = reconnectPaused ? m_texts->reconnectPausedBody : m_texts->tunnelDownBody;
  guarded(QStringLiteral("show tunnel alert"), [this, notice] { return discardValue(m_notifier.show(notice)); });
}

void NotificationCenter::clearTunnelAlerts(bool forced) {
  // The flag knows only alerts posted through showTunnelAlert. Those posted natively or by an
  // earlier run need a forced clear.
  if (!forced && !m_alertShown) return;
  m_alertShown = false;
  guarded(QStringLiteral("clearTunnelAlerts"), [this] { return discardValue(m_notifier.clearTunnelAlerts()); });
}

void NotificationCenter::setActive(bool active) {
  if (active == m_appActive) return;
  m_appActive = active;
  if (!active) return;
  m_tunnelDownTimer.reset();
  clearTunnelAlerts(m_notifier.nativeTunnelAlerts());
  syncReminders();
}

void NotificationCenter::appOpened() { clearTunnelAlerts(true); }

void NotificationCenter::update(NotificationUpdate update) {
  const bool wasEnabled = m_enabled;
  if (update.enabled) m_enabled = *update.enabled;
  if (update.sources) m_sources = std::move(*update.sources);
  if (update.texts) m_texts = std::move(*update.texts);
  // Only the change from on to off clears the alerts. The reminders are withdrawn by the sync
  // below, which hands over an empty list or empties the ledger.
  if (wasEnabled && !m_enabled) {
    m_log.info(kTag, QStringLiteral("switched off: withdraw reminders and tunnel alerts"));
    m_tunnelDownTimer.reset();
    clearTunnelAlerts(true);
  }
  syncReminders();
}

void NotificationCenter::syncReminders() {
  if (!m_texts) return;
  if (m_notifier.nativeReminders()) {
    syncSchedule();
  } else {
    stepReminders();
  }
}

void NotificationCenter::stepReminders() {
  m_reminderTimer.reset();
  if (!m_texts) return;
  const ReminderLedger stored = ReminderLedger::decode(m_store.getString(QString::fromLatin1(kLedgerKey)));
  if (!m_enabled) {
    // With the plan forgotten, a reminder whose time passes while notifications are off stays
    // unshown after they are switched on again.
    if (!stored.isEmpty()) writeLedger(ReminderLedger::empty());
    return;
  }
  // One clock reading serves both the decision and the wait, so the two cannot disagree.
  const TimePoint at = now();
  const ReminderStep step = ExpiryReminders::step(ExpiryReminders::candidates(m_sources), stored, at, m_createdAt);
  // The write is started before the notices go out, and not waited for. A reminder counts as
  // delivered from here on, even if showing it fails.
  if (step.ledger != stored) writeLedger(step.ledger);
  for (const ExpiryReminder& reminder : step.due) {
    m_log.info(kTag, QStringLiteral("reminder due: ") + enumName(reminder.kind));
    const LocalNotice notice = ExpiryReminders::render(reminder, *m_texts);
    guarded(QStringLiteral("show reminder"), [this, notice] { return discardValue(m_notifier.show(notice)); });
  }
  if (step.nextFireAt) {
    // A reminder two hours away is reached in steps of at most 60 s. Each reads the wall clock
    // again, so a changed clock is noticed within about a minute. Rounding up keeps the timer from
    // ending a fraction of a millisecond early.
    const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*step.nextFireAt - at),
                                 std::chrono::milliseconds(0), std::chrono::milliseconds(kReminderTimerCap));
    m_reminderTimer = m_clock.singleShot(wait, [this] {
      m_reminderTimer.reset();
      syncReminders();
    });
  }
}

void NotificationCenter::syncSchedule() {
  QList<LocalNotice> list;
  if (m_enabled) {
    for (const ExpiryReminder& reminder : ExpiryReminders::plan(m_sources, now())) {
      list.append(ExpiryReminders::render(reminder, *m_texts));
    }
  }
  // Having no record counts as a difference, so the first sync sends even an empty list.
  if (m_lastScheduled && *m_lastScheduled == list) return;
  m_lastScheduled = list;
  m_log.info(kTag, QStringLiteral("reminders: %1 scheduled").arg(list.size()));
  guarded(
      QStringLiteral("scheduleReminders"), [this, list] { return m_notifier.scheduleReminders(list); },
      [this] { m_lastScheduled.reset(); });
}

void NotificationCenter::writeLedger(const ReminderLedger& ledger) {
  const QString key = QString::fromLatin1(kLedgerKey);
  try {
    // An empty ledger is kept as a missing key, since decode gives the empty ledger when there is
    // no text.
    watchLedgerWrite(ledger.isEmpty() ? m_store.remove(key) : m_store.setString(key, ledger.encode()), &m_log, m_lifetime.token());
  } catch (...) {
    m_log.warn(kTag, QStringLiteral("ledger write failed: ") + failureText(std::current_exception()));
  }
}

}  // namespace vantor
