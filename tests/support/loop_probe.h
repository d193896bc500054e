#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <time.h>
#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include <algorithm>
#include <utility>

namespace vantor::test {

// Measures how long the event loop was kept from running: a real-time timer
// ticks every `intervalMs` and records the longest gap between two ticks.
// Assert `longestGapMs()` stays under a bound to show work ran off the loop.
// `longestBusyMs()` counts only this thread's own CPU time between two ticks:
// unlike the wall-clock gap it does not grow when a loaded machine simply
// leaves the thread waiting for a core, so its bounds hold under load.
// Within the longest gap, `longestGapBusyNs()` is the thread's own CPU time and
// `longestGapWaitNs()` the time it was ready to run but waited for a core
// (the kernel's schedstat; -1 where it keeps none); the rest it slept.
class LoopProbe final {
 public:
  explicit LoopProbe(int intervalMs = 5) {
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
#if defined(__linux__)
    m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
#endif
  }
  ~LoopProbe() {
#if defined(__linux__)
    if (m_schedstat >= 0) ::close(m_schedstat);
#endif
  }
  LoopProbe(const LoopProbe&) = delete;
  LoopProbe& operator=(const LoopProbe&) = delete;

  void start() {
    m_longestNs = 0;
    m_longestBusyNs = 0;
    m_ticks = 0;
    m_discountNs = 0;
    m_longestGapBusyNs = 0;
    m_longestGapWaitNs = waitedNs() < 0 ? -1 : 0;
    m_clock.start();
    m_cpuAtTick = threadCpuNs();
    m_waitAtTick = waitedNs();
    m_timer.start();
  }
  void stop() {
    tick();
    m_timer.stop();
  }
  // Leaves `ns` of the loop's time since the last tick out of the stretch
  // it falls in: time the measuring side itself spent on the loop.
  void discount(qint64 ns) { m_discountNs += ns; }
  qint64 longestGapMs() const { return m_longestNs / 1'000'000; }
  qint64 longestBusyMs() const { return m_longestBusyNs / 1'000'000; }
  qint64 longestGapNs() const { return m_longestNs; }
  qint64 longestBusyNs() const { return m_longestBusyNs; }
  // Where the longest gap ended on the monotonic clock (as profilers stamp
  // their samples with `-k mono`), to find what ran in it.
  qint64 longestEndedNs() const { return m_longestEndedNs; }
  qint64 longestGapBusyNs() const { return m_longestGapBusyNs; }
  qint64 longestGapWaitNs() const { return m_longestGapWaitNs; }
  int ticks() const { return m_ticks; }

 private:
  static qint64 threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  // Nanoseconds this thread has waited on a run queue (the second figure of
  // its schedstat), -1 when the kernel does not say.
  qint64 waitedNs() const {
#if defined(__linux__)
    char text[96];
    const ssize_t n = m_schedstat < 0 ? -1 : ::pread(m_schedstat, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    char* ran = nullptr;
    std::strtoll(text, &ran, 10);
    char* end = nullptr;
    const long long waited = std::strtoll(ran, &end, 10);
    return end == ran ? -1 : static_cast<qint64>(waited);
#else
    return -1;
#endif
  }

  void tick() {
    const qint64 discount = std::exchange(m_discountNs, 0);
    const qint64 gap = m_clock.nsecsElapsed() - discount;
    m_clock.restart();
    const qint64 cpu = threadCpuNs();
    const qint64 waited = waitedNs();
    if (gap > m_longestNs) {
      m_longestNs = gap;
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      m_longestEndedNs = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
      m_longestGapBusyNs = std::max<qint64>(cpu - m_cpuAtTick - discount, 0);
      m_longestGapWaitNs = waited < 0 || m_waitAtTick < 0 ? -1 : waited - m_waitAtTick;
    }
    if (cpu - m_cpuAtTick - discount > m_longestBusyNs) m_longestBusyNs = cpu - m_cpuAtTick - discount;
    m_cpuAtTick = cpu;
    m_waitAtTick = waited;
    ++m_ticks;
  }

  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_longestNs = 0;
  qint64 m_cpuAtTick = 0;
  qint64 m_longestBusyNs = 0;
  qint64 m_longestEndedNs = 0;
  qint64 m_longestGapBusyNs = 0;
  qint64 m_longestGapWaitNs = -1;
  qint64 m_waitAtTick = -1;
  int m_schedstat = -1;
  qint64 m_discountNs = 0;
  int m_ticks = 0;
};

}  // namespace vantor::test
