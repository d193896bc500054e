#pragma once

#include <QString>
#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <optional>

#include "core/model/clock_reading.h"

namespace vantor {

// Measures how far the device clock is off (true time minus device time, in
// milliseconds) and keeps the result for everything that starts the kernel.
// No operation fails: a measurement that fails ends in the stored offset or
// none. Concurrent callers share one measurement. Event-loop thread only.
class ClockCalibrator {
 public:
  virtual ~ClockCalibrator() = default;

  // Measures when the last measurement is stale or the wall clock moved;
  // otherwise the stored offset.
  virtual QCoro::Task<std::optional<qint64>> ensureCalibrated() = 0;
  // Joins a measurement in progress or starts one.
  virtual QCoro::Task<std::optional<qint64>> recalibrate() = 0;
  // The stored offset (it survives restarts).
  virtual std::optional<qint64> offsetMs() const = 0;
  // The last successful reading of this process; none once the wall clock
  // has been changed since.
  virtual std::optional<ClockReading> lastReading() const = 0;
  // One line on the last measurement of this process, as logged
  // ("not measured in this process" before the first).
  virtual QString summary() const = 0;
};

}  // namespace vantor
