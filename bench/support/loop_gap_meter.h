#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace vantor::bench {

// Ticks every millisecond on the event loop while it lives and keeps the
// longest time between two ticks: how long the loop was blocked.
class LoopGapMeter {
 public:
  LoopGapMeter() {
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(1);
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
      m_longestNs = std::max(m_longestNs, m_sinceTick.nsecsElapsed());
      m_sinceTick.restart();
    });
    m_sinceTick.start();
    m_ticker.start();
  }
  void stop() { m_ticker.stop(); }
  qint64 longestNs() const { return m_longestNs; }
  // Also counts the time since the last tick, for a run that ends blocked.
  qint64 longestNsUntilNow() const { return std::max(m_longestNs, m_sinceTick.nsecsElapsed()); }

 private:
  QElapsedTimer m_sinceTick;
  QTimer m_ticker;
  qint64 m_longestNs = 0;
};

}  // namespace vantor::bench
