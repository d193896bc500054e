#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <time.h>

#include <algorithm>
#include <vector>

namespace vantor::bench {

// The application object of a benchmark that wants to know what one event
// costs the loop: keeps the most of the loop thread's own CPU time that one
// delivery on that thread took (an event with everything it set off
// synchronously), as opposed to the stretch between two timer ticks, which
// may hold many.
class MeteredApplication final : public QCoreApplication {
 public:
  MeteredApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}

  // Called on every thread that delivers events; only the loop's count.
  bool notify(QObject* receiver, QEvent* event) override {
    if (QThread::currentThread() != thread()) return QCoreApplication::notify(receiver, event);
    if (m_depth++ > 0) {
      const bool handled = QCoreApplication::notify(receiver, event);
      --m_depth;
      return handled;
    }
    const qint64 start = threadCpuNs();
    // Read before the delivery: it may delete the receiver.
    const char* className = m_tracing ? receiver->metaObject()->className() : nullptr;
    const int type = event->type();
    const qint64 startMono = m_tracing ? monotonicNs() : 0;
    const bool handled = QCoreApplication::notify(receiver, event);
    --m_depth;
    const qint64 cpu = threadCpuNs() - start;
    m_longestNs = std::max(m_longestNs, cpu);
    if (m_tracing) m_trace.push_back(Delivery{startMono, monotonicNs(), cpu, className, type});
    return handled;
  }

  void resetLongestDelivery() { m_longestNs = 0; }
  qint64 longestDeliveryNs() const { return m_longestNs; }

  // One delivery on the loop, kept while tracing, on CLOCK_MONOTONIC.
  struct Delivery {
    qint64 startNs;
    qint64 endNs;
    qint64 cpuNs;
    const char* receiverClass;
    int eventType;
  };
  // Each pass of the dispatcher shows as a delivery of no class: where one
  // batch of posted events and due timers begins.
  void setTracing(bool on) {
    m_tracing = on;
    m_trace.clear();
    if (on && !m_passes) {
      m_passes = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [this] {
        if (m_tracing && m_depth == 0) m_trace.push_back(Delivery{monotonicNs(), monotonicNs(), 0, "(pass)", 0});
      });
    }
  }
  const std::vector<Delivery>& trace() const { return m_trace; }

  static MeteredApplication* instance() { return dynamic_cast<MeteredApplication*>(QCoreApplication::instance()); }

 private:
  static qint64 threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  static qint64 monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  bool m_tracing = false;
  QMetaObject::Connection m_passes;
  std::vector<Delivery> m_trace;
  int m_depth = 0;
  qint64 m_longestNs = 0;
};

}  // namespace vantor::bench
