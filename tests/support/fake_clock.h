#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/async/clock.h"

namespace vantor::test {

// Virtual time for tests. Nothing moves until advance(): it fires the timers
// that fall due, in deadline order (the one armed first on ties), runs the
// posted work after each, and leaves the clock at the target.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(qint64 wallStartMs = 1'767'225'600'000);  // 2026-01-01T00:00:00Z
  ~FakeClock() override;

  qint64 wallMs() const override;
  std::chrono::microseconds elapsed() const override;
  TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> fire) override;
  TimerHandle periodic(std::chrono::milliseconds period, std::function<void()> fire) override;

  void advance(std::chrono::microseconds d);
  // Moves only the wall clock (a user setting the system time).
  void jumpWall(std::chrono::milliseconds d);
  void setWallMs(qint64 ms);

  std::size_t activeTimerCount() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace vantor::test
