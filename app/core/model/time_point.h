#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace vantor {

// A point in wall-clock time (UTC), microsecond resolution. Stored and
// compared-across-runs times are whole milliseconds (see epochMsFloor).
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

inline TimePoint timeFromEpochMs(qint64 ms) { return TimePoint(std::chrono::milliseconds(ms)); }

// Whole milliseconds since 1970-01-01 UTC, rounded down (also before 1970).
inline qint64 epochMsFloor(TimePoint t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

// ISO-8601 in UTC: "2025-01-31T08:00:00.000Z", with three more digits when
// the microseconds are not zero ("…00.000500Z").
QString isoUtcString(TimePoint t);

}  // namespace vantor
