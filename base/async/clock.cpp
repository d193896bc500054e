/*
 * Supplies wall time, monotonic time and timers on Qt's event loop, plus a coroutine sleep built
 * on whichever `singleShot` the clock provides. A timer lives as long as its handle.
 */
#include "base/async/clock.h"

#include <QDateTime>
#include <QTimer>

#include "base/async/completer.h"

namespace vantor {

StopwatchMonotonicClock::StopwatchMonotonicClock() : m_start(std::chrono::steady_clock::now()) {}

std::chrono::microseconds StopwatchMonotonicClock::elapsed() const {
  // The cast cuts toward zero: 1999 ns elapsed gives 1 µs.
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start);
}

QCoro::Task<void> Clock::sleep(std::chrono::milliseconds delay) {
  Completer<void> done;
  // A clock that goes away first drops its timer unfired: the sleep then
  // fails instead of waiting for a time that never comes.
  TimerHandle timer = singleShot(delay, [done, unfired = failWhenDropped(done)]() mutable { done.complete(); });
  // `timer` is a local of the coroutine, so the handle stays alive across this wait.
  co_await done.result();
}

namespace {

class QtTimer final : public Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fire)
      : m_timer(new QTimer), m_fire(std::make_shared<std::function<void()>>(std::move(fire))) {
    // Qt's default coarse timers may be off by 5%, such as 50 ms on a 1000 ms interval.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(!repeat);
    m_timer->setInterval(interval);
    // The callback may destroy this handle: it runs from its own copy.
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [fn = m_fire] {
      // Destroying the handle disconnects the timer, which can release this lambda and its `fn`;
      // the local copy keeps the function alive until it returns.
      auto keep = fn;
      (*keep)();
    });
    m_timer->start();
  }
  ~QtTimer() override {
    m_timer->stop();
    m_timer->disconnect();
    // Deferred because the handle may be destroyed from inside this timer's own timeout signal.
    m_timer->deleteLater();
  }
  void cancel() override { m_timer->stop(); }
  bool isActive() const override { return m_timer->isActive(); }

 private:
  QTimer* m_timer;
  std::shared_ptr<std::function<void()>> m_fire;
};

}  // namespace

// Follows the system clock, so it can jump when that is set; `elapsed` can't.
qint64 QtClock::wallMs() const { return QDateTime::currentMSecsSinceEpoch(); }

std::chrono::microseconds QtClock::elapsed() const { return m_monotonic.elapsed(); }

TimerHandle QtClock::singleShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  return std::make_unique<QtTimer>(delay, false, std::move(fire));
}

// The first call comes after one full period, not at once.
TimerHandle QtClock::periodic(std::chrono::milliseconds period, std::function<void()> fire) {
  return std::make_unique<QtTimer>(period, true, std::move(fire));
}

}  // namespace vantor
