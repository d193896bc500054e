/*
 * Turns subscription expiry times into reminders, decides which are to be shown and renders them
 * as notices. Both ways of delivery start from candidates: plan filters them for a schedule handed
 * over ahead of time, while step compares them with the ledger and returns the next ledger.
 * Nothing is kept here between calls, so the caller has to pass the ledger of one step into the
 * next.
 */
#include "core/engine/expiry_reminders.h"

#include <QSet>

#include <algorithm>

#include "core/engine/system_local_calendar.h"
#include "core/model/apple_text.h"
#include "core/subscription/subscription_profile_parser.h"

namespace vantor {

namespace {

const QString kGroup = QStringLiteral("subscription.expiry");

ExpiryReminder reminderOf(const SubscriptionSource& source, ExpiryReminderKind kind, TimePoint fireAt,
                          TimePoint expiresAt, const std::optional<QString>& name) {
  // The id holds no time: when an expiry moves, the id stays and only key() changes.
  return {QStringLiteral("subscription.expiry.") + source.id + u'.' + enumName(kind), kind, source.id, fireAt,
          expiresAt, name};
}

}  // namespace

QList<ExpiryReminder> ExpiryReminders::candidates(const QList<SubscriptionSource>& sources) {
  QList<ExpiryReminder> out;
  for (const SubscriptionSource& source : sources) {
    if (!source.userInfo || !source.userInfo->expire) continue;
    const TimePoint expiry = *source.userInfo->expire;
    const std::optional<QString> name = notificationName(source);
    const LocalDate date = SystemLocalCalendar::dateOf(expiry);
    // The day may fall to zero or below, and at() rolls it back: an expiry on 2 March asks for day
    // -1 of March, which is 27 February in a common year.
    out << reminderOf(source, ExpiryReminderKind::soon, SystemLocalCalendar::at(date.year, date.month, date.day - 3),
                      expiry, name);
    out << reminderOf(source, ExpiryReminderKind::due, expiry, expiry, name);
  }
  std::stable_sort(out.begin(), out.end(), [](const ExpiryReminder& a, const ExpiryReminder& b) {
    if (a.fireAt != b.fireAt) return a.fireAt < b.fireAt;
    return a.id < b.id;
  });
  return out;
}

QList<ExpiryReminder> ExpiryReminders::plan(const QList<SubscriptionSource>& sources, TimePoint now) {
  QList<ExpiryReminder> out;
  for (const ExpiryReminder& r : candidates(sources)) {
    if (r.fireAt > now && r.expiresAt > now) out << r;
  }
  return out;
}

ReminderStep ExpiryReminders::step(const QList<ExpiryReminder>& candidates, const ReminderLedger& ledger,
                                   TimePoint now, TimePoint processStart) {
  QSet<QString> keys;
  for (const ExpiryReminder& r : candidates) keys.insert(r.key());
  ReminderStep result;
  // Keys that no candidate carries any more are dropped, so removed subscriptions and moved
  // expiries do not pile up in the ledger.
  result.ledger.planned = ledger.planned & keys;
  result.ledger.delivered = ledger.delivered & keys;
  for (const ExpiryReminder& r : candidates) {
    // Only a fire time still ahead enters the planned set. A reminder first seen after its time is
    // therefore passed over below.
    if (r.fireAt > now && r.expiresAt > now) result.ledger.planned.insert(r.key());
  }
  for (const ExpiryReminder& r : candidates) {
    const QString key = r.key();
    if (!result.ledger.planned.contains(key) || result.ledger.delivered.contains(key)) continue;
    if (r.fireAt <= now) {
      // Recorded even when it is not shown, so that no later step takes it up again.
      result.ledger.delivered.insert(key);
      // A soon reminder for Monday 10:00 with an expiry on Thursday is still shown on Tuesday. A
      // due reminder for 09:00 is shown by a process started at 08:55, but not by one started at
      // 09:05.
      const bool show = r.kind == ExpiryReminderKind::soon ? r.expiresAt > now : r.fireAt >= processStart;
      if (show) result.due << r;
    } else if (!result.nextFireAt || r.fireAt < *result.nextFireAt) {
      result.nextFireAt = r.fireAt;
    }
  }
  return result;
}

LocalNotice ExpiryReminders::render(const ExpiryReminder& reminder, const NotificationTexts& texts) {
  const LocalDate d = SystemLocalCalendar::dateOf(reminder.expiresAt);
  const QString date = QString::asprintf("%04d-%02d-%02d", d.year, d.month, d.day);
  LocalNotice notice;
  notice.id = reminder.id;
  if (reminder.kind == ExpiryReminderKind::due) {
    notice.title = texts.expiredTitle;
    notice.body = reminder.name ? NotificationTexts::fill(texts.expiredBody, reminder.name, std::nullopt)
                                : texts.expiredBodyNoName;
  } else {
    notice.title = texts.expirySoonTitle;
    notice.body = reminder.name ? NotificationTexts::fill(texts.expirySoonBody, reminder.name, date)
                                : NotificationTexts::fill(texts.expirySoonBodyNoName, std::nullopt, date);
  }
  notice.group = kGroup;
  notice.fireAt = reminder.fireAt;
  notice.expireAt = reminder.expiresAt;
  return notice;
}

std::optional<QString> ExpiryReminders::notificationName(const SubscriptionSource& source) {
  std::optional<QString> title;
  if (source.profile && source.profile->title && !SubscriptionProfileParser::isGenericTitle(*source.profile->title)) {
    title = source.profile->title;
  }
  const std::optional<QString> remarks = source.statusInfo ? source.statusInfo->remarks : std::nullopt;
  const bool edited = source.customNameSource == CustomNameSource::edited;
  // An edited custom name moves to the front and pushes title and remarks back one place; their
  // own order stays the same.
  const std::optional<QString> order[] = {
      edited ? source.customName : title,
      edited ? title : remarks,
      edited ? remarks : source.customName,
  };
  for (const std::optional<QString>& candidate : order) {
    if (!candidate) continue;
    const QString trimmed = AppleText::trimWhitespacesAndNewlines(*candidate);
    if (!trimmed.isEmpty()) return trimmed;
  }
  return std::nullopt;
}

}  // namespace vantor
