#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace vantor::test {

// Measures how long the event loop was kept from running: a real-time timer
// ticks every `intervalMs` and records the longest gap between two ticks.
// Assert `longestGapMs()` stays under a bound to show work ran off the loop.
class LoopProbe final {
 public:
  explicit LoopProbe(int intervalMs = 5) {
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
  }

  void start() {
    m_longest = 0;
    m_ticks = 0;
    m_clock.start();
    m_timer.start();
  }
  void stop() {
    tick();
    m_timer.stop();
  }
  qint64 longestGapMs() const { return m_longest; }
  int ticks() const { return m_ticks; }

 private:
  void tick() {
    const qint64 gap = m_clock.restart();
    if (gap > m_longest) m_longest = gap;
    ++m_ticks;
  }

  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_longest = 0;
  int m_ticks = 0;
};

}  // namespace vantor::test
