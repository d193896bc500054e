/*
 * Converts between instants and local calendar days through Qt's local time.
 */
#include "core/engine/system_local_calendar.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace vantor {

LocalDate SystemLocalCalendar::dateOf(TimePoint time) {
  const QDate date = QDateTime::fromMSecsSinceEpoch(epochMsFloor(time), Qt::LocalTime).date();
  return {date.year(), date.month(), date.day()};
}

TimePoint SystemLocalCalendar::at(int year, int month, int day, int hour) {
  // Counting from 1 January lets the parts overflow: month 13, day 0 of 2026 gives 31 December
  // 2026.
  const QDate date = QDate(year, 1, 1).addMonths(month - 1).addDays(qint64(day) - 1);
  return timeFromEpochMs(QDateTime(date, QTime(hour, 0), Qt::LocalTime).toMSecsSinceEpoch());
}

}  // namespace vantor
