#include <gtest/gtest.h>

#include <QDateTime>

#include "core/engine/system_local_calendar.h"
#include "support/records.h"
#include "support/scoped_time_zone.h"

using namespace vantor;
using vantor::test::ScopedTimeZone;
using vantor::test::utc;

namespace {

constexpr const char* kCalShanghai = "Asia/Shanghai";
constexpr const char* kCalNewYork = "America/New_York";


}  // namespace

TEST(SystemLocalCalendar, FollowsTheProcessTimeZone) {
  struct Case {
    const char* zone;
    const char* instant;
    LocalDate date;
    LocalDate day;
    int hour;
    const char* expected;
  };
  const Case cases[] = {
      // The same instant falls on different local days.
      {kCalShanghai, "2025-03-01T16:30:00Z", {2025, 3, 2}, {2025, 3, 2}, 10, "2025-03-02T02:00:00Z"},
      {kCalNewYork, "2025-03-01T16:30:00Z", {2025, 3, 1}, {2025, 3, 1}, 10, "2025-03-01T15:00:00Z"},
      // Days outside the month roll over, across a year end too.
      {kCalShanghai, "2024-12-31T15:59:59Z", {2024, 12, 31}, {2025, 1, 0}, 10, "2024-12-31T02:00:00Z"},
      {kCalShanghai, "2024-12-31T16:00:00Z", {2025, 1, 1}, {2025, 12, 33}, 12, "2026-01-02T04:00:00Z"},
      {kCalNewYork, "2025-01-01T04:59:59Z", {2024, 12, 31}, {2025, 3, -1}, 10, "2025-02-27T15:00:00Z"},
      {kCalNewYork, "2024-03-01T12:00:00Z", {2024, 3, 1}, {2024, 3, -1}, 10, "2024-02-28T15:00:00Z"},  // leap year
      // 10:00 local moves with daylight saving time (it starts on 9 March 2025 in New York).
      {kCalNewYork, "2025-03-09T14:00:00Z", {2025, 3, 9}, {2025, 3, 9}, 10, "2025-03-09T14:00:00Z"},
      {kCalNewYork, "2025-03-08T15:00:00Z", {2025, 3, 8}, {2025, 3, 8}, 10, "2025-03-08T15:00:00Z"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + c.instant);
    EXPECT_EQ(SystemLocalCalendar::dateOf(utc(c.instant)), c.date);
    EXPECT_EQ(SystemLocalCalendar::at(c.day.year, c.day.month, c.day.day, c.hour), utc(c.expected));
  }
}
