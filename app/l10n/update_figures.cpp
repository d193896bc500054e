/*
 * Turns byte counts into the percentage and megabyte figures of the update texts, using integers
 * alone so that no floating-point error can shift a rounding limit.
 */
#include "l10n/update_figures.h"

namespace vantor {

namespace {

constexpr qint64 kMiB = 1048576;

// numerator ÷ denominator (> 0), rounded half away from zero.
__int128 roundedQuotient(__int128 numerator, __int128 denominator) {
  const bool negative = numerator < 0;
  const __int128 magnitude = negative ? -numerator : numerator;
  const __int128 q = (magnitude + denominator / 2) / denominator;
  return negative ? -q : q;
}

QString decimal(__int128 value) {
  return QString::number(static_cast<qint64>(value));
}

}  // namespace

int downloadPercent(qint64 received, qint64 size) {
  if (size <= 0) return 0;
  // Widened first, because received × 100 can exceed a qint64.
  const __int128 percent = static_cast<__int128>(received) * 100 / size;
  if (percent < 0) return 0;
  if (percent > 100) return 100;
  return static_cast<int>(percent);
}

QString packageSizeMb(qint64 size) {
  // One byte below the limit still rounds to 100 tenths and gives "10.0"; the limit itself gives
  // "10".
  if (size >= 10 * kMiB) return decimal(roundedQuotient(size, kMiB));
  const __int128 tenths = roundedQuotient(static_cast<__int128>(size) * 10, kMiB);
  const __int128 magnitude = tenths < 0 ? -tenths : tenths;
  // The sign is kept apart because -5 tenths divided by 10 is 0, which would lose it: -524,288
  // bytes give "-0.5".
  const QString sign = tenths < 0 ? QStringLiteral("-") : QString();
  return sign + decimal(magnitude / 10) + u'.' + decimal(magnitude % 10);
}

}  // namespace vantor
