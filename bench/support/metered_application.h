#pragma once

#include <QCoreApplication>
#include <QThread>

#include <time.h>

#include <algorithm>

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
    const bool handled = QCoreApplication::notify(receiver, event);
    --m_depth;
    m_longestNs = std::max(m_longestNs, threadCpuNs() - start);
    return handled;
  }

  void resetLongestDelivery() { m_longestNs = 0; }
  qint64 longestDeliveryNs() const { return m_longestNs; }

  static MeteredApplication* instance() { return dynamic_cast<MeteredApplication*>(QCoreApplication::instance()); }

 private:
  static qint64 threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  int m_depth = 0;
  qint64 m_longestNs = 0;
};

}  // namespace vantor::bench
