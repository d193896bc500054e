#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QtGlobal>

#include <optional>

namespace vantor {

// Local dates of instants for the event loop. Each local-time conversion makes the
// C library look at the zone file again, and every applied state asked for one per
// group and two per subscription; this keeps today's span and a serial of the
// system zone instead. `look` checks the zone once per batch the way the C library
// does (the TZ variable, else the zone file's identity): a change drops what was
// kept, so a changed zone is followed from the next batch on, as before.
class LocalCalendar {
 public:
  // Checks the system zone; true when it changed since the last look.
  bool look();
  // Counts the zone changes seen: times kept under another serial are stale.
  quint64 serial() const { return m_serial; }

  // The local date of `ms` (milliseconds since 1970-01-01 UTC).
  QDate dateOf(qint64 ms);

 private:
  QByteArray m_zone;
  quint64 m_serial = 0;
  // The day last asked for: [m_dayStart, m_dayEnd) in milliseconds since the epoch.
  QDate m_day;
  qint64 m_dayStart = 0;
  qint64 m_dayEnd = 0;
  quint64 m_daySerial = 0;
};

}  // namespace vantor
