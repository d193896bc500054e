#pragma once

#include <optional>

#include "core/contracts/clock_calibrator.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A calibrator whose answers the test scripts: both measuring operations
// answer from their script (none by default); the stored offset and the
// last reading are plain members.
class FakeClockCalibrator final : public ClockCalibrator {
 public:
  explicit FakeClockCalibrator(Clock* clock = nullptr) { script.timing.clock = clock; }

  std::optional<qint64> storedOffset;
  std::optional<ClockReading> reading;
  QString summaryText = QStringLiteral("not measured in this process");

  struct Script {
    FakeTiming timing;
    ScriptedCall<std::optional<qint64>> ensureCalibrated{&timing};
    ScriptedCall<std::optional<qint64>> recalibrate{&timing};
  };
  Script script;

  QCoro::Task<std::optional<qint64>> ensureCalibrated() override { return script.ensureCalibrated.answer(); }
  QCoro::Task<std::optional<qint64>> recalibrate() override { return script.recalibrate.answer(); }
  std::optional<qint64> offsetMs() const override { return storedOffset; }
  std::optional<ClockReading> lastReading() const override { return reading; }
  QString summary() const override { return summaryText; }
};

}  // namespace vantor::test
