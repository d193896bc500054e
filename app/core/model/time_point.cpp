/*
 * Writes a time point as ISO-8601 text by splitting it into a calendar day and a time of day. The
 * parts are appended to one buffer, with n as the length so far.
 */
#include "core/model/time_point.h"

#include <cstdio>

namespace vantor {

QString isoUtcString(TimePoint t) {
  using namespace std::chrono;
  // floor keeps the time of day from going negative before 1970: one millisecond before the epoch
  // is 23:59:59.999 on 1969-12-31.
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const microseconds inDay = t - day;
  const hh_mm_ss<microseconds> hms(inDay);
  const long long micros = hms.subseconds().count();
  const int y = static_cast<int>(ymd.year());
  char buf[64];
  // Years outside 0..9999 use the signed six-digit form.
  const char* yearFormat = (y >= 0 && y <= 9999) ? "%04d" : (y < 0 ? "-%06d" : "+%06d");
  int n = std::snprintf(buf, sizeof buf, yearFormat, y < 0 ? -y : y);
  n += std::snprintf(buf + n, sizeof buf - n, "-%02u-%02uT%02d:%02d:%02d.%03lld", static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                     static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()), micros / 1000);
  if (micros % 1000 != 0) n += std::snprintf(buf + n, sizeof buf - n, "%03lld", micros % 1000);
  std::snprintf(buf + n, sizeof buf - n, "Z");
  return QString::fromLatin1(buf);
}

}  // namespace vantor
