#pragma once

#include "core/model/time_point.h"

namespace vantor {

// A day of the local calendar.
struct LocalDate {
  int year = 1970;
  int month = 1;
  int day = 1;

  bool operator==(const LocalDate&) const = default;
};

// Calendar arithmetic in the process's local time zone (TZ), as the user's
// clock shows it. Stateless; event-loop thread only (the C library's zone
// state is process-wide).
class SystemLocalCalendar final {
 public:
  SystemLocalCalendar() = delete;

  // The local day on which `time` falls.
  static LocalDate dateOf(TimePoint time);
  // `hour`:00 local time on that day, as UTC. A day or month outside its
  // range rolls into the neighbouring months (day 0 is the last of the month before).
  static TimePoint at(int year, int month, int day, int hour = 10);
};

}  // namespace vantor
