#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <time.h>

#include <algorithm>

namespace vantor::bench {

// Ticks every millisecond on the event loop while it lives and keeps the
// longest time between two ticks: how long the loop was blocked. It also
// keeps the longest stretch of the loop thread's own CPU time between two
// ticks, which a loaded machine does not stretch by leaving the thread
// waiting for a core.
class LoopGapMeter {
 public:
  LoopGapMeter() {
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(1);
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
      m_longestNs = std::max(m_longestNs, m_sinceTick.nsecsElapsed());
      m_sinceTick.restart();
      const qint64 cpu = threadCpuNs();
      m_longestBusyNs = std::max(m_longestBusyNs, cpu - m_cpuAtTick);
      m_cpuAtTick = cpu;
    });
    m_sinceTick.start();
    m_cpuAtTick = threadCpuNs();
    m_ticker.start();
  }
  void stop() { m_ticker.stop(); }
  qint64 longestNs() const { return m_longestNs; }
  qint64 longestBusyNs() const { return m_longestBusyNs; }
  // Also counts the time since the last tick, for a run that ends blocked.
  qint64 longestNsUntilNow() const { return std::max(m_longestNs, m_sinceTick.nsecsElapsed()); }

 private:
  static qint64 threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  QElapsedTimer m_sinceTick;
  QTimer m_ticker;
  qint64 m_longestNs = 0;
  qint64 m_cpuAtTick = 0;
  qint64 m_longestBusyNs = 0;
};

}  // namespace vantor::bench
