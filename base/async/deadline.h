#pragma once

#include <chrono>
#include <functional>

#include "base/async/clock.h"

namespace vantor {

// A time limit on the injected clock that can be paused: time spent paused
// does not count. Runs from construction; calls `onExpired` once, from the
// event loop, when the running time reaches the limit. Destroying the
// deadline (also from inside `onExpired`) or cancel() withdraws it. The clock
// must outlive the deadline. Event-loop thread only.
class Deadline final {
 public:
  Deadline(Clock& clock, std::chrono::milliseconds limit, std::function<void()> onExpired);
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Both do nothing when already in that state, expired or cancelled.
  void pause();
  void resume();
  void cancel();

  bool isPaused() const { return m_paused; }
  bool hasExpired() const { return m_expired; }
  // Running time still left (zero once expired).
  std::chrono::microseconds remaining() const;

 private:
  void arm();

  Clock& m_clock;
  std::function<void()> m_onExpired;
  std::chrono::microseconds m_left;
  std::chrono::microseconds m_runningSince{0};
  TimerHandle m_timer;
  bool m_paused = false;
  bool m_expired = false;
  bool m_cancelled = false;
};

}  // namespace vantor
