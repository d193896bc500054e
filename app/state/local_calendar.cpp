#include "state/local_calendar.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#else
#include <QTimeZone>
#endif

namespace vantor {

namespace {

// What the C library itself goes by to read the zone again: the TZ variable when
// set, else the zone file's identity and time of change.
QByteArray systemZoneIdentity() {
  if (qEnvironmentVariableIsSet("TZ")) return QByteArrayLiteral("TZ=") + qgetenv("TZ");
#if defined(Q_OS_UNIX)
  struct stat st {};
  if (::stat("/etc/localtime", &st) != 0) return QByteArrayLiteral("none");
  return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':' +
         QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' +
         QByteArray::number(qint64(st.st_size));
#else
  return QTimeZone::systemTimeZoneId();
#endif
}

}  // namespace

bool LocalCalendar::look() {
  QByteArray zone = systemZoneIdentity();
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
