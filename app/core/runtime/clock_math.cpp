/*
 * Turns time samples and time texts into whole-millisecond clock offsets and time points, and
 * settles on one offset when several samples disagree. agreedOffset tries the whole list first and
 * then the list without its outlier; both attempts pass the same spread test and then median,
 * which applies the plausibility limit. Nothing is kept between calls, and unusable input comes
 * back as nullopt.
 */
#include "core/runtime/clock_math.h"

#include <QByteArray>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/model/apple_text.h"
#include "core/model/json_reader.h"

namespace vantor {

namespace {

// Used only to reject unknown day words; the name is not compared with the weekday of the parsed
// date.
constexpr std::array<QStringView, 7> kDayNames{u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
// Order matters: the index plus one is the month number in parseHttpDate.
constexpr std::array<QStringView, 12> kMonthNames{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

std::optional<qint64> agreement(const QList<qint64>& values) {
  if (values.size() < 2) return std::nullopt;
  const auto [lo, hi] = std::minmax_element(values.cbegin(), values.cend());
  // Plausibility is checked by median; a spread of implausible values may overflow.
  __int128 spread = static_cast<__int128>(*hi) - *lo;
  if (spread > ClockMath::kAgreementSpreadMs) return std::nullopt;
  return ClockMath::median(values);
}

// Worked out in 128 bits because the difference of two 64-bit values, or its negation, may not fit
// in 64.
__int128 distance(qint64 a, qint64 b) {
  const __int128 d = static_cast<__int128>(a) - b;
  return d < 0 ? -d : d;
}

}  // namespace

std::optional<qint64> ClockMath::milliseconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  // A huge finite input can become infinity here; the range test stops that before llround, whose
  // result is unspecified for values that do not fit.
  const double ms = seconds * 1000.0;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(ms > -9223372036854775808.0 && ms < 9223372036854775808.0)) return std::nullopt;
  return static_cast<qint64>(std::llround(ms));
}

bool ClockMath::isPlausible(qint64 ms) { return ms >= -kMaxPlausibleMs && ms <= kMaxPlausibleMs; }

std::optional<qint64> ClockMath::median(const QList<qint64>& values) {
  if (values.size() < 2) return std::nullopt;
  QList<qint64> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const qsizetype mid = sorted.size() / 2;
  qint64 result = 0;
  if (sorted.size() % 2 == 1) {
    result = sorted[mid];
  } else {
    // The sum is taken in 128 bits so that it cannot overflow. Division truncates toward zero: 3
    // and 4 give 3, -3 and -4 give -3.
    result = static_cast<qint64>((static_cast<__int128>(sorted[mid - 1]) + sorted[mid]) / 2);
  }
  if (!isPlausible(result)) return std::nullopt;
  return result;
}

std::optional<qint64> ClockMath::agreedOffset(const QList<qint64>& values) {
  if (const auto all = agreement(values)) return all;
  if (values.size() < 3) return std::nullopt;
  const std::optional<qint64> m = median(values);
  if (!m) return std::nullopt;
  // For 0, 1000 and 500000 the median is 1000, index 2 is farthest, and the remaining 0 and 1000
  // give 500. On a tie the earlier index stays.
  qsizetype farthest = 0;
  for (qsizetype i = 1; i < values.size(); ++i) {
    if (distance(values[i], *m) > distance(values[farthest], *m)) farthest = i;
  }
  QList<qint64> rest = values;
  // Removed by index, so an equal value elsewhere in the list stays.
  rest.removeAt(farthest);
  return agreement(rest);
}

std::optional<TimePoint> ClockMath::parseHttpDate(const QString& text) {
  static const QRegularExpression kForm(
      QStringLiteral(R"(\A(\w{3}), (\d{1,2}) (\w{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) GMT\z)"));
  const QRegularExpressionMatch m = kForm.match(AppleText::trimWhitespacesAndNewlines(text));
  if (!m.hasMatch()) return std::nullopt;
  if (std::find(kDayNames.cbegin(), kDayNames.cend(), m.capturedView(1)) == kDayNames.cend()) return std::nullopt;
  const auto month = std::find(kMonthNames.cbegin(), kMonthNames.cend(), m.capturedView(3));
  if (month == kMonthNames.cend()) return std::nullopt;
  const int day = m.capturedView(2).toInt();
  const int year = m.capturedView(4).toInt();
  const int hour = m.capturedView(5).toInt();
  const int minute = m.capturedView(6).toInt();
  const int second = m.capturedView(7).toInt();
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  using namespace std::chrono;
  const auto monthIndex = static_cast<unsigned>(month - kMonthNames.cbegin()) + 1;
  // Counting from the first of the month lets day 31 of a 30-day month roll over.
  const sys_days first = year_month_day{std::chrono::year{year}, std::chrono::month{monthIndex}, std::chrono::day{1}};
  return TimePoint(first + days{day - 1} + hours{hour} + minutes{minute} + seconds{second});
}

std::optional<qint64> ClockMath::parseNtpProbe(const QString& text) {
  // The parser reads through a view into this array, so the array has to be a named local that
  // outlives the call.
  const QByteArray utf8 = text.toUtf8();
  // Only the top-level members matter: a deeply nested one is dropped alone.
  const auto parsed = readJsonDroppingDeepValues(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::ordered_json& json = *parsed;
  const auto ok = json.find("ok");
  // The type is tested first because get<bool> throws on a value that is not a boolean.
  if (ok == json.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  const auto seconds = json.find("seconds");
  if (seconds == json.end() || !seconds->is_number()) return std::nullopt;
  const std::optional<qint64> ms = milliseconds(seconds->get<double>());
  if (!ms || !isPlausible(*ms)) return std::nullopt;
  return ms;
}

}  // namespace vantor
