#include "state/local_calendar.h"

#include <QTimeZone>

namespace vantor {

bool LocalCalendar::look() {
  QByteArray zone = QTimeZone::systemTimeZoneId();
  if (zone == m_zone && m_serial != 0) return false;
  m_zone = std::move(zone);
  ++m_serial;
  return true;
}

QDate LocalCalendar::dateOf(qint64 ms) {
  if (m_serial == 0) look();
  if (m_day.isValid() && m_daySerial == m_serial && ms >= m_dayStart && ms < m_dayEnd) return m_day;
  const QDate day = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
  // startOfDay, not midnight: in some zones a day starts at 01:00.
  const qint64 start = day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
  const qint64 end = day.addDays(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
  if (ms >= start && ms < end) {
    m_day = day;
    m_dayStart = start;
    m_dayEnd = end;
    m_daySerial = m_serial;
  } else {
    m_day = QDate();
  }
  return day;
}

}  // namespace vantor
