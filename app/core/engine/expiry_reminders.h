#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "core/contracts/local_notifier.h"
#include "core/engine/expiry_reminder.h"
#include "core/engine/reminder_ledger.h"
#include "core/model/subscription_source.h"
#include "core/model/time_point.h"

namespace vantor {

// One step over the reminders: what to show now and what to remember.
struct ReminderStep {
  QList<ExpiryReminder> due{};  // to show now, in candidate order
  ReminderLedger ledger{};
  // The earliest fire time still ahead among planned, undelivered reminders.
  std::optional<TimePoint> nextFireAt{};

  bool operator==(const ReminderStep&) const = default;
};

// The planning behind subscription expiry reminders: a "soon" one at 10:00
// local three calendar days before the local expiry date, and a "due" one at
// the expiry itself. Pure apart from reading the process's time zone;
// the caller keeps the ledger.
class ExpiryReminders final {
 public:
  ExpiryReminders() = delete;

  // Both reminders of every subscription with an expiry time, sorted by
  // fire time, then id.
  static QList<ExpiryReminder> candidates(const QList<SubscriptionSource>& sources);
  // The candidates whose fire time and expiry both lie after `now`.
  static QList<ExpiryReminder> plan(const QList<SubscriptionSource>& sources, TimePoint now);
  // A reminder is shown only if it was planned while its time was still
  // ahead, and only once. A "soon" reminder missed while the application was
  // closed is shown late unless the subscription has expired by then; a "due"
  // reminder whose moment passed before `processStart` is recorded, not shown.
  static ReminderStep step(const QList<ExpiryReminder>& candidates, const ReminderLedger& ledger, TimePoint now,
                           TimePoint processStart);
  // The notice of a reminder, filled from the localized templates.
  static LocalNotice render(const ExpiryReminder& reminder, const NotificationTexts& texts);
  // The provider's title (unless a generic panel name), the remarks title,
  // the custom name (first when the user edited it): the first that is not
  // blank, trimmed.
  static std::optional<QString> notificationName(const SubscriptionSource& source);
};

}  // namespace vantor
