/*
 * Tests LocalCalendar, which gives the local date of a millisecond timestamp and keeps the day it
 * last worked out. Its dates are compared with Qt's own conversion around unusual days, and a
 * counter of zone reads shows when the kept day is used. The system zone is overridden for each
 * test, and look must be called after a zone change for the calendar to follow it.
 */
#include <QDateTime>

#include <gtest/gtest.h>

#include <optional>

#include "state/local_calendar.h"
#include "support/qt_printers.h"
#include "support/scoped_time_zone.h"
#include "support/zone_reads.h"

namespace vantor {
namespace {

// Converts afresh for each instant and keeps nothing, so it can't share a mistake with the kept
// day.
QDate reference(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date(); }

TEST(LocalCalendarTest, DatesMatchALocalConversionAcrossShortLongAndMidnightlessDays) {
  struct Case {
    const char* zone;
    const char* fromUtc;  // walked for three days in 20-minute steps, and a millisecond either side of each
  };
  const Case cases[] = {
      {"Europe/Berlin", "2026-03-28T00:00:00Z"},      // a 23-hour day
      {"Europe/Berlin", "2026-10-24T00:00:00Z"},      // a 25-hour day
      {"America/Sao_Paulo", "2018-11-03T00:00:00Z"},  // 2018-11-04 began at 01:00
      {"Pacific/Apia", "2011-12-29T00:00:00Z"},       // 2011-12-30 never was
      {"Asia/Shanghai", "2026-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    SCOPED_TRACE(c.fromUtc);
    test::ScopedTimeZone zone(c.zone);
    LocalCalendar calendar;
    calendar.look();
    const qint64 from = QDateTime::fromString(QString::fromLatin1(c.fromUtc), Qt::ISODate).toMSecsSinceEpoch();
    // Three days of 20-minute steps make 216 steps, each tried at three instants. The millisecond
    // before and after a step catches a day boundary that is off by one.
    for (qint64 ms = from; ms < from + 3 * 86'400'000; ms += 20 * 60'000) {
      for (const qint64 at : {ms - 1, ms, ms + 1}) ASSERT_EQ(calendar.dateOf(at), reference(at)) << at;
    }
  }
}

TEST(LocalCalendarTest, AskingWithinTheKeptDayReadsNoZone) {
  test::ScopedTimeZone zone("Europe/Berlin");
  LocalCalendar calendar;
  calendar.look();
  // Berlin is at UTC+1 in December, so this is local noon. The 600 minutes walked below end at
  // 21:59 of the same day.
  const qint64 noon = QDateTime::fromString(QStringLiteral("2026-12-16T11:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
  // This first question works out the day and may read the zone, so it comes before the counter is
  // noted.
  calendar.dateOf(noon);
  const quint64 before = test::zoneReads();
  for (int minute = 0; minute < 600; ++minute) EXPECT_EQ(calendar.dateOf(noon + minute * 60'000), QDate(2026, 12, 16));
  EXPECT_EQ(test::zoneReads() - before, 0u);
}

TEST(LocalCalendarTest, AChangedSystemZoneIsFollowedFromTheNextLook) {
  std::optional<test::ScopedTimeZone> zone;
  zone.emplace("Asia/Shanghai");
  LocalCalendar calendar;
  EXPECT_TRUE(calendar.look());
  // The zone is the same as at the first look, so there is nothing new to report.
  EXPECT_FALSE(calendar.look());
  // 01:00 on the 17th in Shanghai, noon on the 16th in New York.
  const qint64 t = QDateTime::fromString(QStringLiteral("2026-12-16T17:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
  EXPECT_EQ(calendar.dateOf(t), QDate(2026, 12, 17));
  const quint64 serial = calendar.serial();

  zone.reset();
  zone.emplace("America/New_York");
  EXPECT_TRUE(calendar.look());
  // The serial moves with the zone, which lets a date stored beside the old serial be recognised
  // as out of date.
  EXPECT_NE(calendar.serial(), serial);
  EXPECT_EQ(calendar.dateOf(t), QDate(2026, 12, 16));
}

}  // namespace
}  // namespace vantor
