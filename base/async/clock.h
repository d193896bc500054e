#pragma once

#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace vantor {

// Time since a fixed starting point, microsecond resolution; never goes back
// and ignores changes of the wall clock.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::microseconds elapsed() const = 0;
};

// A monotonic clock started when it is created. The composition root makes
// one per process and hands the same instance to every user.
class StopwatchMonotonicClock final : public MonotonicClock {
 public:
  StopwatchMonotonicClock();
  std::chrono::microseconds elapsed() const override;

 private:
  std::chrono::steady_clock::time_point m_start;
};

// A running timer. Destroying the handle cancels it; the handle may be
// destroyed from inside its own callback.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};
using TimerHandle = std::unique_ptr<Timer>;

// The time seam: wall clock, monotonic clock and timers. Callbacks run on the
// event-loop thread. Production uses QtClock; tests use a fake clock that
// advances virtual time.
class Clock : public MonotonicClock {
 public:
  // Wall-clock time, whole milliseconds since 1970-01-01 UTC.
  virtual qint64 wallMs() const = 0;

  // Fires `fire` once after `delay`.
  [[nodiscard]] virtual TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> fire) = 0;

  // Fires `fire` every `period` until cancelled.
  [[nodiscard]] virtual TimerHandle periodic(std::chrono::milliseconds period, std::function<void()> fire) = 0;

  // Completes after `delay`. The clock must outlive the wait.
  QCoro::Task<void> sleep(std::chrono::milliseconds delay);
};

// The real clock: QTimer (precise) on the current thread's event loop.
class QtClock final : public Clock {
 public:
  qint64 wallMs() const override;
  std::chrono::microseconds elapsed() const override;
  TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> fire) override;
  TimerHandle periodic(std::chrono::milliseconds period, std::function<void()> fire) override;

 private:
  StopwatchMonotonicClock m_monotonic;
};

}  // namespace vantor
