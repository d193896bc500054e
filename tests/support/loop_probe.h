#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <time.h>
#if defined(__linux__)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include <algorithm>
#include <utility>

namespace vantor::test {

// The few calls of the loop's glib that swap its poll, resolved from what Qt
// already loaded: a build needs no glib headers, and a loop that runs without
// glib simply finds none.
struct GlibPoll {
  using Poll = int (*)(void* fds, unsigned count, int timeoutMs);
  void* (*refThreadDefault)() = nullptr;
  void (*unref)(void*) = nullptr;
  Poll (*get)(void*) = nullptr;
  void (*set)(void*, Poll) = nullptr;

  static const GlibPoll& Get() {
    static const GlibPoll calls = [] {
      GlibPoll found;
#if defined(__linux__)
      found.refThreadDefault = reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "g_main_context_ref_thread_default"));
      found.unref = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "g_main_context_unref"));
      found.get = reinterpret_cast<Poll (*)(void*)>(::dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
      found.set = reinterpret_cast<void (*)(void*, Poll)>(::dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
#endif
      return found;
    }();
    return calls;
  }
  bool usable() const { return refThreadDefault && unref && get && set; }
};

// Measures how long the event loop was kept from running: a real-time timer
// ticks every `intervalMs` and records the longest gap between two ticks.
// Assert `longestGapMs()` stays under a bound to show work ran off the loop.
// `longestBusyMs()` counts only this thread's own CPU time between two ticks:
// unlike the wall-clock gap it does not grow when a loaded machine simply
// leaves the thread waiting for a core, so its bounds hold under load.
// Within the longest gap, `longestGapBusyNs()` is the thread's own CPU time and
// `longestGapWaitNs()` the time it was ready to run but waited for a core
// (the kernel's schedstat; -1 where it keeps none); the rest it slept.
// A loop idle in its poll that the system wakes later than it asked was free to
// take work all along: `longestGapLateNs()` is that lateness, left out of the
// stretch it fell in (-1 where the loop's poll can't be watched).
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
    unwatchPoll();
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
    watchPoll();
    m_lateNs = 0;
    m_longestGapLateNs = m_context != nullptr ? 0 : -1;
    m_clock.start();
    m_cpuAtTick = threadCpuNs();
    m_waitAtTick = waitedNs();
    m_timer.start();
  }
  void stop() {
    tick();
    m_timer.stop();
    unwatchPoll();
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
  qint64 longestGapLateNs() const { return m_longestGapLateNs; }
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

  static qint64 monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  // Wraps the poll of this thread's glib loop; one probe a thread at a time.
  void watchPoll() {
    const GlibPoll& glib = GlibPoll::Get();
    if (m_context != nullptr || t_watching != nullptr || !glib.usable()) return;
    m_context = glib.refThreadDefault();
    m_innerPoll = m_context != nullptr ? glib.get(m_context) : nullptr;
    if (m_innerPoll == nullptr) {
      if (m_context != nullptr) glib.unref(m_context);
      m_context = nullptr;
      return;
    }
    t_watching = this;
    glib.set(m_context, &timedPoll);
  }
  void unwatchPoll() {
    if (m_context == nullptr) return;
    const GlibPoll& glib = GlibPoll::Get();
    glib.set(m_context, m_innerPoll);
    glib.unref(m_context);
    m_context = nullptr;
    t_watching = nullptr;
  }
  static int timedPoll(void* fds, unsigned count, int timeoutMs) {
    LoopProbe* probe = t_watching;
    const qint64 before = monotonicNs();
    const int ready = probe->m_innerPoll(fds, count, timeoutMs);
    // Only a wait with an end it asked for can be late; an endless one ends on work.
    if (timeoutMs >= 0) probe->m_lateNs += std::max<qint64>(monotonicNs() - before - qint64(timeoutMs) * 1'000'000, 0);
    return ready;
  }

  void tick() {
    const qint64 discount = std::exchange(m_discountNs, 0);
    const qint64 late = std::exchange(m_lateNs, 0);
    const qint64 gap = m_clock.nsecsElapsed() - discount - late;
    m_clock.restart();
    const qint64 cpu = threadCpuNs();
    const qint64 waited = waitedNs();
    if (gap > m_longestNs) {
      m_longestNs = gap;
      m_longestEndedNs = monotonicNs();
      m_longestGapBusyNs = std::max<qint64>(cpu - m_cpuAtTick - discount, 0);
      m_longestGapWaitNs = waited < 0 || m_waitAtTick < 0 ? -1 : waited - m_waitAtTick;
      if (m_longestGapLateNs >= 0) m_longestGapLateNs = late;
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
  void* m_context = nullptr;
  GlibPoll::Poll m_innerPoll = nullptr;
  qint64 m_lateNs = 0;
  qint64 m_longestGapLateNs = -1;
  int m_ticks = 0;
  static inline thread_local LoopProbe* t_watching = nullptr;
};

}  // namespace vantor::test
