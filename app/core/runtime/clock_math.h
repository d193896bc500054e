#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "core/model/time_point.h"

namespace vantor {

// The arithmetic of clock calibration. Offsets are whole milliseconds, true
// time minus device time. Parsers take outside input and never throw. Pure.
class ClockMath final {
 public:
  ClockMath() = delete;

  // 3650 days: a larger offset is never used.
  static constexpr qint64 kMaxPlausibleMs = 315'360'000'000;
  // Samples further apart than this do not agree.
  static constexpr qint64 kAgreementSpreadMs = 60'000;

  // Seconds to whole milliseconds, halves away from zero; none when the
  // value is not finite or out of the 64-bit range.
  static std::optional<qint64> milliseconds(double seconds);
  static bool isPlausible(qint64 ms);
  // None for fewer than two values; an even count gives the mean of the two
  // middle values, truncated; an implausible median gives none.
  static std::optional<qint64> median(const QList<qint64>& values);
  // The median of values that lie within 60 s of each other; when they do
  // not, the same after dropping the one value farthest from the median
  // (three values or more only).
  static std::optional<qint64> agreedOffset(const QList<qint64>& values);
  // "Sun, 06 Nov 1994 08:49:37 GMT" only; an overflowing day or second
  // carries into the next month or minute.
  static std::optional<TimePoint> parseHttpDate(const QString& text);
  // The kernel's {"ok":true,"seconds":…} line as plausible milliseconds.
  static std::optional<qint64> parseNtpProbe(const QString& text);
};

}  // namespace vantor
