/*
 * Turns a subscription's fields into the wording, numbers and flags of the cards and the detail
 * and interval sheets. Nothing here keeps state about a subscription or reads the clock: callers
 * pass the translations and, where days matter, `today`, which is compared with dates in local
 * time. packageCard filters used, total and remaining through validGigabytes before it calculates
 * with them.
 */
#include "subscription_texts.h"

#include <QUrl>

#include <cmath>

#include "l10n/generated/app_localizations.h"

namespace vantor {

namespace {

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QString gbText(const AppLocalizations& l10n, const std::optional<double>& size) {
  if (!size) return l10n.commonNotProvided();
  return formatGigabytes(*size) + QStringLiteral(" GB");
}

// Leaves out the time of day, so packageCard works from calendar dates and not from the hour of
// expiry.
qint64 localMidnightMs(const QDate& date) { return QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch(); }

}  // namespace

QString formatGigabytes(double gigabytes) {
  const double tenths = std::round(gigabytes * 10);  // half away from zero
  const double r = tenths / 10;
  // Tests the rounded tenths, so 7.97 becomes 80 tenths and prints as 8, not 8.0.
  if (std::fmod(tenths, 10) == 0) return QString::number(qint64(r));
  return QString::number(r, 'f', 1);
}

QString formatLocalDate(const AppLocalizations& l10n, const std::optional<QDateTime>& date) {
  if (!date) return l10n.commonNotProvided();
  const QDate d = date->toLocalTime().date();
  return QString::number(d.year()) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day());
}

QString formatExpiry(const std::optional<QDateTime>& expiry, const AppLocalizations& l10n, bool longTerm) {
  if (!expiry && longTerm) return l10n.subsLongTerm();
  return formatLocalDate(l10n, expiry);
}

QString formatLocalTime(const std::optional<QDateTime>& time, const QDate& today, const QString& absent) {
  if (!time) return absent;
  const QDateTime local = time->toLocalTime();
  const QString clock = twoDigits(local.time().hour()) + QLatin1Char(':') + twoDigits(local.time().minute());
  if (local.date() == today) return clock;
  const QDate d = local.date();
  return QString::number(d.year()) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day()) +
         QLatin1Char(' ') + clock;
}

std::optional<double> validGigabytes(const std::optional<double>& size) {
  // Turning bad sizes into nullopt keeps NaN and negatives out of the divisions and clamps in
  // packageCard.
  if (!size || !std::isfinite(*size) || *size < 0) return std::nullopt;
  return size;
}

PackageCard packageCard(const ui::Subscription::Fields& fields, const AppLocalizations& l10n, const QDate& today) {
  const std::optional<double> used = validGigabytes(fields.used);
  const std::optional<double> total = validGigabytes(fields.total);
  std::optional<double> remaining;
  std::optional<double> progress;
  // With both sizes the remainder is worked out and the remaining field ignored: 120 used of 100
  // gives 0 left and progress 1, 95 of 100 gives 5 left and 0.95.
  if (used && total) {
    remaining = std::clamp(*total - *used, 0.0, *total);
    // A total of 0 counts as a full bar, which avoids dividing by zero.
    progress = *total == 0 ? 1.0 : std::clamp(*used / *total, 0.0, 1.0);
  } else {
    remaining = validGigabytes(fields.remaining);
  }
  std::optional<qint64> days;
  if (fields.expiry) {
    const QDate expiryDay = fields.expiry->toLocalTime().date();
    days = (localMidnightMs(expiryDay) - localMidnightMs(today)) / 86'400'000;
  }
  const bool expired = days && *days < 0;
  // Day 0 is the expiry day itself: still expiring, not yet expired.
  const bool expiring = days && *days >= 0 && *days <= 3;
  const bool usedUp = used && total && *used >= *total;
  // Leaves out used-up plans, so the two tags never meet. 5 left of 100 is 0.05 and low; 10 left
  // is 0.1 and not.
  const bool low = !usedUp && remaining && total && *total > 0 && *remaining / *total < 0.1;

  PackageCard card;
  if (fields.lastError) card.tags << l10n.subsUpdateFailed();
  if (usedUp) {
    card.tags << l10n.subsUsedUp();
  } else if (low) {
    card.tags << l10n.subsLow();
  }
  if (expired) {
    card.tags << l10n.subsExpired();
  } else if (expiring) {
    card.tags << l10n.subsExpiring();
  }
  // Running low or nearing expiry alone does not colour the tags; a failed update colours them but
  // not the bar.
  card.tagsInErrorColour = usedUp || expired || fields.lastError.has_value();
  card.hasInfo = used || total || fields.expiry || fields.longTerm || fields.remaining.has_value();
  card.used = gbText(l10n, used);
  card.total = gbText(l10n, total);
  card.remaining = gbText(l10n, remaining);
  card.expiry = formatExpiry(fields.expiry, l10n, fields.longTerm);
  card.progress = progress;
  card.barInErrorColour = usedUp || expired;
  // Rounding can show 100% before the plan is used up: 996 of 1000 gives 99.6.
  if (progress) card.progressText = QString::number(std::lround(*progress * 100)) + QLatin1Char('%');
  card.serverCount = l10n.serverCount(int(fields.nodes.size()));
  card.updated = fields.updating ? l10n.commonUpdating()
                                 : l10n.updatedAt(formatLocalTime(fields.lastUpdate, today, l10n.commonNotProvided()));
  return card;
}

int subscriptionColumns(VantorPlatform platform, double availableWidth, double textScale, bool tabletLayout) {
  // Text scales above 1.5 get one column at any width, as 14 * 1.5 is 21.
  if (14 * textScale > 21) return 1;
  const bool desktop = platform == VantorPlatform::windows || platform == VantorPlatform::macos;
  if (desktop && availableWidth >= 650) return 2;
  // The tablet layout needs more width than a desktop: at 700 a desktop gets two columns, a tablet
  // one.
  if (tabletLayout && availableWidth >= 760) return 2;
  return 1;
}

QString detailUsage(const ui::Subscription::Fields& fields, const AppLocalizations& l10n) {
  if (!fields.used || !fields.total) return l10n.commonNotProvided();
  return formatGigabytes(*fields.used) + QStringLiteral(" / ") + formatGigabytes(*fields.total) +
         QStringLiteral(" GB");
}

QString detailLastSuccess(const ui::Subscription::Fields& fields, const AppLocalizations& l10n, const QDate& today) {
  return formatLocalTime(fields.lastUpdate, today, l10n.notUpdatedYet());
}

QString subscriptionHost(const QString& link) { return QUrl(link.trimmed()).host(); }

const QList<int>& updateIntervalChoices() {
  static const QList<int> kChoices{6, 12, 24, 48};
  return kChoices;
}

// No row is checked when currentHours is not on offer, such as 8.
QList<IntervalRow> intervalRows(int currentHours, const AppLocalizations& l10n) {
  QList<IntervalRow> rows;
  for (int hours : updateIntervalChoices()) {
    rows.append({hours, hours == 24 ? l10n.detailHoursRecommended(hours) : l10n.detailHours(hours),
                 hours == currentHours});
  }
  return rows;
}

}  // namespace vantor
