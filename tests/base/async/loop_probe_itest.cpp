#include <gtest/gtest.h>

#include <sched.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/loop_probe.h"

namespace {

qint64 threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool pinTo(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return ::sched_setaffinity(0, sizeof one, &one) == 0;
}

}  // namespace

// A hold is the loop's own work, the time it was ready but had no core, and the
// time it slept: here a thread spinning on the loop's only core takes a share of a
// stretch of 20 ms of the loop's work, and the probe tells the two apart.
TEST(LoopProbe, TellsTheTimeTheLoopWaitedForACoreApartFromItsOwnWork) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  const int cpu = ::sched_getcpu();
  ASSERT_GE(cpu, 0);
  ASSERT_TRUE(pinTo(cpu));
  std::atomic<bool> spinning{false};
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    if (pinTo(cpu)) spinning = true;
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  while (!spinning.load()) std::this_thread::yield();

  vantor::test::LoopProbe probe(1);
  probe.start();
  QEventLoop loop;
  QTimer::singleShot(0, &loop, [&loop] {
    const qint64 from = threadCpuNs();
    while (threadCpuNs() - from < 20'000'000) {
    }
    loop.quit();
  });
  loop.exec();
  probe.stop();
  stop = true;
  spinner.join();
  ::sched_setaffinity(0, sizeof before, &before);

  if (probe.longestGapWaitNs() < 0) GTEST_SKIP() << "the kernel keeps no run-queue times here";
  EXPECT_GE(probe.longestGapBusyNs(), 20'000'000);
  EXPECT_GE(probe.longestGapWaitNs(), 5'000'000);
  // Work and wait both lie within the gap.
  EXPECT_GE(probe.longestGapNs() + 1'000'000, probe.longestGapBusyNs() + probe.longestGapWaitNs());
}

namespace {

vantor::test::GlibPoll::Poll g_realPoll = nullptr;
std::atomic<bool> g_wakeLate{false};

// A poll the system wakes half a second past the end it was asked for, once.
int lateOncePoll(void* fds, unsigned count, int timeoutMs) {
  const int ready = g_realPoll(fds, count, timeoutMs);
  if (timeoutMs >= 0 && g_wakeLate.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return ready;
}

}  // namespace

// The loop idle in its poll was free to take work however late the system woke
// it; its own work right after still counts whole.
TEST(LoopProbe, LeavesALateWakeOfTheIdleLoopOutOfTheHoldButNotItsWork) {
  const vantor::test::GlibPoll& glib = vantor::test::GlibPoll::Get();
  if (!glib.usable()) GTEST_SKIP() << "the loop runs without glib";
  void* context = glib.refThreadDefault();
  g_realPoll = glib.get(context);
  glib.set(context, &lateOncePoll);

  vantor::test::LoopProbe probe(1);
  probe.start();
  QEventLoop loop;
  QTimer::singleShot(5, &loop, [] { g_wakeLate = true; });
  QTimer::singleShot(50, &loop, [&loop] {
    const qint64 from = threadCpuNs();
    while (threadCpuNs() - from < 20'000'000) {
    }
    loop.quit();
  });
  loop.exec();
  probe.stop();
  glib.set(context, g_realPoll);
  glib.unref(context);

  ASSERT_GE(probe.longestGapLateNs(), 0);
  EXPECT_FALSE(g_wakeLate.load()) << "the loop never slept after the late wake was armed";
  EXPECT_LT(probe.longestGapNs(), 500'000'000);
  EXPECT_GE(probe.longestGapNs(), 20'000'000);
  EXPECT_GE(probe.longestGapBusyNs(), 20'000'000);
}
