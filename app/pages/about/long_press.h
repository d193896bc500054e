#pragma once

#include <chrono>
#include <functional>

#include "base/async/clock.h"

namespace vantor {

// Tells a tap from a long press on virtual-time-friendly timers: a press held for
// kHold runs the long-press action at that moment, a shorter one is a tap on release.
class LongPress final {
 public:
  static constexpr std::chrono::milliseconds kHold{800};

  LongPress(Clock& clock, std::function<void()> tap, std::function<void()> longPress);

  void press();
  void release();
  // The pointer left or the gesture was taken by another control: neither runs.
  void cancel();
  bool held() const { return m_timer != nullptr; }

 private:
  Clock& m_clock;
  std::function<void()> m_tap;
  std::function<void()> m_longPress;
  TimerHandle m_timer;
};

}  // namespace vantor
