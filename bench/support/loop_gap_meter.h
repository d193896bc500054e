#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace vantor::bench {

// Ticks every millisecond on the event loop while it lives and keeps the
// longest time between two ticks: how long the loop was blocked. It also
// keeps the longest stretch of the loop thread's own CPU time between two
// ticks, which a loaded machine does not stretch by leaving the thread
// waiting for a core. The longest stretch is also split by the scheduler's
// own account of the thread: time it ran, time it sat ready waiting for a
// core, and the rest, when it slept (in a lock or a blocking call: the 1 ms
// timer leaves no longer sleep to the loop itself).
class LoopGapMeter {
 public:
  // Where the longest stretch went.
  struct Split {
    qint64 runNs = 0;
    qint64 waitNs = 0;
    qint64 sleepNs = 0;
  };

  LoopGapMeter() {
    m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(1);
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
      const qint64 gap = m_sinceTick.nsecsElapsed();
      m_sinceTick.restart();
      const Sched sched = readSched();
      if (gap > m_longestNs) {
        m_longestNs = gap;
        const qint64 run = sched.runNs - m_schedAtTick.runNs;
        const qint64 wait = sched.waitNs - m_schedAtTick.waitNs;
        m_longestSplit = m_schedstat < 0 ? Split{} : Split{run, wait, std::max<qint64>(0, gap - run - wait)};
      }
      m_schedAtTick = sched;
      const qint64 cpu = threadCpuNs();
      const qint64 now = monotonicNs();
      if (cpu - m_cpuAtTick > m_longestBusyNs) {
        m_longestBusyNs = cpu - m_cpuAtTick;
        m_longestBusyWindow = Window{m_monoAtTick, now};
      }
      m_cpuAtTick = cpu;
      m_monoAtTick = now;
    });
    m_sinceTick.start();
    m_cpuAtTick = threadCpuNs();
    m_monoAtTick = monotonicNs();
    m_schedAtTick = readSched();
    m_ticker.start();
  }
  ~LoopGapMeter() {
    if (m_schedstat >= 0) ::close(m_schedstat);
  }
  LoopGapMeter(const LoopGapMeter&) = delete;
  LoopGapMeter& operator=(const LoopGapMeter&) = delete;
  void stop() { m_ticker.stop(); }
  // Between two ticks, on CLOCK_MONOTONIC: where a stretch lies, to find
  // what ran in it.
  struct Window {
    qint64 startNs = 0;
    qint64 endNs = 0;
  };

  // Zero where the system keeps no scheduler statistics.
  Split longestSplit() const { return m_longestSplit; }
  qint64 longestNs() const { return m_longestNs; }
  qint64 longestBusyNs() const { return m_longestBusyNs; }
  Window longestBusyWindow() const { return m_longestBusyWindow; }
  // Also counts the time since the last tick, for a run that ends blocked.
  qint64 longestNsUntilNow() const { return std::max(m_longestNs, m_sinceTick.nsecsElapsed()); }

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

  struct Sched {
    qint64 runNs = 0;
    qint64 waitNs = 0;
  };
  Sched readSched() const {
    Sched out;
    if (m_schedstat < 0) return out;
    char text[96];
    const ssize_t got = ::pread(m_schedstat, text, sizeof text - 1, 0);
    if (got <= 0) return out;
    text[got] = 0;
    long long run = 0;
    long long wait = 0;
    if (std::sscanf(text, "%lld %lld", &run, &wait) == 2) out = Sched{run, wait};
    return out;
  }

  int m_schedstat = -1;
  Sched m_schedAtTick;
  Split m_longestSplit;
  QElapsedTimer m_sinceTick;
  QTimer m_ticker;
  qint64 m_longestNs = 0;
  qint64 m_cpuAtTick = 0;
  qint64 m_longestBusyNs = 0;
  qint64 m_monoAtTick = 0;
  Window m_longestBusyWindow;
};

// The machine's own share of a loop's stretches: a thread of its own that
// does nothing but wake every millisecond keeps the longest time between two
// wake-ups. What a loop loses beyond it is the loop's own; on a shared or
// virtual machine the host alone can hold a waiting thread for tens of
// milliseconds.
class IdleTicker {
 public:
  IdleTicker()
      : m_thread([this] {
          qint64 last = monotonicNs();
          while (!m_stop.load(std::memory_order_relaxed)) {
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
            const qint64 now = monotonicNs();
            m_longestNs.store(std::max(m_longestNs.load(std::memory_order_relaxed), now - last),
                              std::memory_order_relaxed);
            last = now;
          }
        }) {}
  ~IdleTicker() { stop(); }
  IdleTicker(const IdleTicker&) = delete;
  IdleTicker& operator=(const IdleTicker&) = delete;
  void stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  qint64 longestNs() const { return m_longestNs.load(); }

 private:
  static qint64 monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  std::atomic<bool> m_stop{false};
  std::atomic<qint64> m_longestNs{0};
  std::thread m_thread;
};

}  // namespace vantor::bench
