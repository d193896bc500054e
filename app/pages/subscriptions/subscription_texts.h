#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "models/subscription.h"
#include "ui/layout_profile.h"

namespace vantor {

class AppLocalizations;

// The number part of a size in gigabytes: one decimal at most, none when whole
// (3.26 → "3.3", 99.96 → "100", 12 → "12").
QString formatGigabytes(double gigabytes);
// The expiry date, or `subsLongTerm` without a date on a long-term plan, or
// `commonNotProvided`.
QString formatExpiry(const std::optional<QDateTime>& expiry, const AppLocalizations& l10n, bool longTerm);
// A local date as 2025-03-07; `commonNotProvided` when absent.
QString formatLocalDate(const AppLocalizations& l10n, const std::optional<QDateTime>& date);
// A local time as 09:05, with the date in front when it is not on `today`; `absent`
// when there is no time.
QString formatLocalTime(const std::optional<QDateTime>& time, const QDate& today, const QString& absent);
// A size kept only when present, finite and not negative.
std::optional<double> validGigabytes(const std::optional<double>& size);

// What one package card shows, computed from the view model's fields on `today`.
struct PackageCard {
  bool hasInfo = false;
  QString used;
  QString total;
  QString remaining;
  QString expiry;
  // 0..1; none: no bar.
  std::optional<double> progress;
  bool barInErrorColour = false;
  // The bar's value for accessibility ("95%").
  QString progressText;
  QStringList tags;
  bool tagsInErrorColour = false;
  QString serverCount;
  QString updated;

  QString tagLine() const { return tags.join(QStringLiteral(" · ")); }
};

PackageCard packageCard(const ui::Subscription::Fields& fields, const AppLocalizations& l10n, const QDate& today);

// Cards per row for the available width and the text scale.
int subscriptionColumns(VantorPlatform platform, double availableWidth, double textScale, bool tabletLayout = false);

// The detail sheet's usage value: "3.3 / 100 GB", or `commonNotProvided` without both sizes.
QString detailUsage(const ui::Subscription::Fields& fields, const AppLocalizations& l10n);
// The detail sheet's last-success value (`notUpdatedYet` when never).
QString detailLastSuccess(const ui::Subscription::Fields& fields, const AppLocalizations& l10n, const QDate& today);
// The host part of a subscription link (empty when it has none).
QString subscriptionHost(const QString& link);

// The update intervals offered, in hours, in order.
const QList<int>& updateIntervalChoices();
// One row of the interval sheet.
struct IntervalRow {
  int hours = 0;
  QString label;
  bool checked = false;
};
QList<IntervalRow> intervalRows(int currentHours, const AppLocalizations& l10n);

}  // namespace vantor
