#include <gtest/gtest.h>

#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/async/loop.h"
#include "base/async/worker_future.h"
#include "base/async/worker_pool.h"
#include "base/process/child_start.h"
#include "base/process/own_scheduling.h"
#include "support/event_loop.h"

namespace {

// AddressSanitizer brings an allocator of its own: what these tests read of
// glibc's (chunk marks, mapped blocks, trims) is not there to read.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kGlibcAllocator = false;
#else
constexpr bool kGlibcAllocator = true;
#endif
#else
constexpr bool kGlibcAllocator = true;
#endif

}  // namespace

#if defined(VANTOR_WORKER_POOL_SEAMS)
#include "base/async/worker_pool_seams.h"
#endif

using vantor::test::spinUntil;

namespace {

constexpr int kTrimWaitMs = 60'000;

// A gate a worker waits at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_open; });
  }
  void open() {
    const std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

// The hooks a case sets are gone after it, and the pool has two threads
// however few cores the machine has: each case holds one job while another runs.
class WorkerPoolTrim : public ::testing::Test {
 protected:
  void SetUp() override {
    m_threads = vantor::workerPool()->maxThreadCount();
    vantor::workerPool()->setMaxThreadCount(std::max(2, m_threads));
  }
  void TearDown() override {
#if defined(VANTOR_WORKER_POOL_SEAMS)
    vantor::seams::setJobEnding({});
    vantor::seams::setIdleWaitEnded({});
    vantor::seams::setTrimStarting({});
#endif
    vantor::test::endWorkerThreads();
    vantor::workerPool()->setMaxThreadCount(m_threads);
  }
  static quint64 trims() { return vantor::workerPoolTrims().count; }

 private:
  int m_threads = 1;
};

// Resident anonymous memory of the process, from the kernel's own count.
qint64 anonymousBytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("RssAnon:")) return line.mid(8).trimmed().split(' ').first().toLongLong() * 1024;
  }
  return -1;
}

// Whether the allocator handed out `block` from the loop's arena: it marks
// the blocks of every other arena in the size word just before them.
bool fromLoopArena(const void* block) {
  constexpr std::size_t kOtherArena = 0x4;
  return (static_cast<const std::size_t*>(block)[-1] & kOtherArena) == 0;
}

// Allocates a block too large for the thread's own cache of small blocks, so
// it comes from the thread's arena, and tells whether that is the loop's.
bool allocatesFromLoopArena() {
  void* block = ::malloc(4000);
  const bool loops = fromLoopArena(block);
  ::free(block);
  return loops;
}

struct Scheduling {
  quint32 policy = ~0u;
  qint32 nice = 0;
  quint64 sliceNs = 0;  // 0: the kernel keeps none
};

// The scheduling of a thread or process (0: the calling thread) as the kernel
// reports it.
Scheduling schedulingOf(pid_t of) {
  struct {
    quint32 size, policy;
    quint64 flags;
    qint32 nice;
    quint32 priority;
    quint64 runtime, deadline, period;
  } attributes{};
  if (::syscall(SYS_sched_getattr, of, &attributes, sizeof attributes, 0) != 0) return {};
  return {attributes.policy, attributes.nice, attributes.runtime};
}
Scheduling ownScheduling() { return schedulingOf(0); }

// The slice of a thread or process (0: it keeps none, or it runs under another
// policy than the two fair ones).
quint64 sliceNs(pid_t of) {
  const Scheduling s = schedulingOf(of);
  return s.policy == SCHED_OTHER || s.policy == SCHED_BATCH ? s.sliceNs : 0;
}
quint64 ownSliceNs() { return sliceNs(0); }

}  // namespace

// Every worker, and every thread made after the pool, allocates from an arena
// of its own: none shares the loop's, whose lock the loop then waited on for
// milliseconds while a worker allocated in a tight loop.
TEST(WorkerPoolArenas, NoOtherThreadAllocatesFromTheLoopsArena) {
  if (!kGlibcAllocator) GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
  ASSERT_TRUE(allocatesFromLoopArena());  // the mark is read right
  QThreadPool* pool = vantor::workerPool();
  vantor::test::endWorkerThreads();  // its threads are all made from here on

  // Each job holds its thread until all have started, so each runs on its own.
  const int workers = pool->maxThreadCount();
  Gate allStarted;
  std::atomic<int> started{0};
  std::atomic<int> onLoopArena{0};
  for (int i = 0; i < workers; ++i) {
    vantor::startOnWorker([&] {
      if (allocatesFromLoopArena()) ++onLoopArena;
      if (++started == workers) allStarted.open();
      allStarted.wait();
    });
  }
  ASSERT_TRUE(spinUntil([&] { return started.load() == workers; }, kTrimWaitMs));
  EXPECT_EQ(onLoopArena.load(), 0) << "of " << workers << " workers";

  std::vector<std::thread> others;
  std::atomic<int> othersOnLoopArena{0};
  Gate othersMayEnd;
  for (int i = 0; i < 8; ++i) {
    others.emplace_back([&] {
      if (allocatesFromLoopArena()) ++othersOnLoopArena;
      othersMayEnd.wait();
    });
  }
  othersMayEnd.open();
  for (std::thread& t : others) t.join();
  EXPECT_EQ(othersOnLoopArena.load(), 0) << "of 8 other threads";
  vantor::test::endWorkerThreads();
}

// The loop runs with a shorter slice than its workers: woken on a core a
// worker holds, it takes the core at once instead of after the worker's slice.
TEST(WorkerPoolSlices, TheLoopRunsWithShorterSlicesThanItsWorkers) {
  vantor::workerPool();
  vantor::test::drainPostedWork();
  const quint64 loop = ownSliceNs();
  if (loop == 0) GTEST_SKIP() << "no slice of its own for the loop here (the kernel keeps none, or another policy)";
  std::atomic<quint64> worker{0};
  vantor::startOnWorker([&] { worker = ownSliceNs(); });
  ASSERT_TRUE(spinUntil([&] { return worker.load() != 0; }, kTrimWaitMs));
  EXPECT_LT(loop, worker.load());
}

// A worker woken on the loop's core leaves the loop running there (the batch
// policy does not preempt on waking), and at a tenth of the loop's weight a
// worker sharing the loop's core keeps the loop waiting a tenth as long when
// the loop comes back from a short wait.
TEST(WorkerPoolSlices, WorkersRunAsBatchBelowTheLoopsWeight) {
  vantor::workerPool();
  vantor::test::drainPostedWork();
  const Scheduling loop = ownScheduling();
  if (loop.policy != SCHED_OTHER) GTEST_SKIP() << "the loop runs under another policy here";
  std::atomic<bool> done{false};
  Scheduling worker;
  vantor::startOnWorker([&] {
    worker = ownScheduling();
    done = true;
  });
  ASSERT_TRUE(spinUntil([&] { return done.load(); }, kTrimWaitMs));
  EXPECT_EQ(worker.policy, static_cast<quint32>(SCHED_BATCH));
  EXPECT_EQ(worker.nice, std::min(loop.nice + 10, 19));
}

// The loop's short slice is its own: a thread it makes, and a program it
// starts (and all they start in turn), begin with the kernel's.
TEST(WorkerPoolSlices, WhatTheLoopStartsBeginsWithTheKernelsSlice) {
  vantor::workerPool();
  vantor::test::drainPostedWork();
  const quint64 loop = ownSliceNs();
  if (loop == 0) GTEST_SKIP() << "no slice of its own for the loop here (the kernel keeps none, or another policy)";
  std::atomic<quint64> thread{0};
  std::thread([&] { thread = ownSliceNs(); }).join();
  EXPECT_NE(thread.load(), loop);

  char program[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {program, seconds, nullptr};
  char* envp[] = {nullptr};
  vantor::process::ChildPlan plan;
  plan.path = program;
  plan.argv = argv;
  plan.envp = envp;
  const pid_t child = vantor::process::StartChild(plan).pid;
  ASSERT_GT(child, 0);
  const quint64 childSlice = sliceNs(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_NE(childSlice, loop);
}

// A worker's lowered scheduling is its own: a program it starts, and a thread
// it starts through AtOwnScheduling, begin with the loop's (the kernel would
// hand them the worker's for life, and they could not take the loop's back).
TEST(WorkerPoolSlices, WhatAWorkerStartsBeginsWithTheLoopsScheduling) {
  vantor::workerPool();
  vantor::test::drainPostedWork();
  const Scheduling loop = ownScheduling();
  if (loop.policy != SCHED_OTHER) GTEST_SKIP() << "the loop runs under another policy here";
  Scheduling worker;
  Scheduling thread;
  pid_t child = -1;
  vantor::runOnWorker([&] {
    worker = ownScheduling();
    char program[] = "/bin/sleep";
    char seconds[] = "600";
    char* argv[] = {program, seconds, nullptr};
    char* envp[] = {nullptr};
    vantor::process::ChildPlan plan;
    plan.path = program;
    plan.argv = argv;
    plan.envp = envp;
    child = vantor::process::StartChild(plan).pid;
    vantor::process::AtOwnScheduling([&] { std::thread([&] { thread = ownScheduling(); }).join(); });
  }).waitForFinished();
  ASSERT_GT(child, 0);
  const Scheduling program = schedulingOf(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(worker.policy, static_cast<quint32>(SCHED_BATCH));
  EXPECT_EQ(program.policy, loop.policy);
  EXPECT_EQ(program.nice, loop.nice);
  EXPECT_EQ(thread.policy, loop.policy);
  EXPECT_EQ(thread.nice, loop.nice);
}

#if defined(VANTOR_WORKER_POOL_SEAMS)
// The one job whose end leaves the pool idle leads to a trim, even when
// another job started and ended while it was ending.
TEST_F(WorkerPoolTrim, AJobEndingWhileAnotherStartsAndEndsStillLeadsToATrim) {
  const quint64 before = trims();
  Gate firstMayEnd;
  std::atomic<int> endings{0};
  std::atomic<bool> firstHeld{false};
  vantor::seams::setJobEnding([&] {
    if (endings.fetch_add(1) != 0) return;
    firstHeld = true;
    vantor::postToLoop([] {});  // wakes the wait below
    firstMayEnd.wait();
  });
  vantor::startOnWorker([] {});
  ASSERT_TRUE(spinUntil([&] { return firstHeld.load(); }, kTrimWaitMs));

  // A second job runs whole while the first is ending. Its thread going back
  // to the pool wakes nothing here: the wait looks again every few ms.
  std::atomic<bool> secondRan{false};
  vantor::startOnWorker([&] { secondRan = true; });
  QTimer look;
  look.start(5);
  ASSERT_TRUE(spinUntil([&] { return secondRan.load() && vantor::workerPool()->activeThreadCount() == 1; },
                        kTrimWaitMs));
  look.stop();
  firstMayEnd.open();

  EXPECT_TRUE(spinUntil([&] { return trims() > before; }, kTrimWaitMs));
}

// Work on the pool that did not come through the count (Qt's own, or a
// QtConcurrent call) holds the trim back until it ends; the trim comes after.
TEST_F(WorkerPoolTrim, NoTrimRunsWhileThePoolIsBusyWithWorkItDidNotCount) {
  const quint64 before = trims();
  auto uncountedMayEnd = std::make_shared<Gate>();
  std::atomic<int> busyAtATrim{-1};
  std::atomic<int> idleWaits{0};
  vantor::seams::setTrimStarting([&, uncountedMayEnd] {
    busyAtATrim = vantor::workerPool()->activeThreadCount();
    uncountedMayEnd->open();
  });
  vantor::seams::setIdleWaitEnded([&, uncountedMayEnd] {
    if (idleWaits.fetch_add(1) == 1) uncountedMayEnd->open();
  });
  QFuture<void> uncounted = QtConcurrent::run(vantor::workerPool(), [uncountedMayEnd] { uncountedMayEnd->wait(); });
  std::atomic<bool> countedRan{false};
  vantor::startOnWorker([&] { countedRan = true; });

  ASSERT_TRUE(spinUntil([&] { return trims() > before; }, kTrimWaitMs));
  uncounted.waitForFinished();
  EXPECT_TRUE(countedRan);
  EXPECT_EQ(busyAtATrim.load(), 0);
}

#endif

// A future from the pool is counted like any job: the trim follows its end.
TEST_F(WorkerPoolTrim, AFutureFromThePoolIsCountedLikeAnyJob) {
  const quint64 before = trims();
  QFuture<int> sum = vantor::runOnWorker([] { return 2 + 3; });
  EXPECT_EQ(sum.result(), 5);
  EXPECT_TRUE(spinUntil([&] { return trims() > before; }, kTrimWaitMs));

  const quint64 afterSum = trims();
  QFuture<int> failing = vantor::runOnWorker([]() -> int { throw std::runtime_error("no"); });
  EXPECT_THROW(failing.waitForFinished(), std::runtime_error);
  EXPECT_TRUE(spinUntil([&] { return trims() > afterSum; }, kTrimWaitMs));
}

// Between bursts the allocator behaves as it does on its own: a large block
// the loop takes after the trim, one no free memory can serve, is mapped for
// it alone and unmapped when freed, not carved from the heap and kept.
TEST_F(WorkerPoolTrim, OnceTrimmedALargeBlockOfTheLoopGoesStraightBackToTheSystem) {
  if (!kGlibcAllocator) GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
  const quint64 before = trims();
  vantor::startOnWorker([] {});
  ASSERT_TRUE(spinUntil([&] { return trims() > before; }, kTrimWaitMs));

  // Larger than all the free memory the arenas hold, and well under the
  // 32 MiB the thresholds take while jobs run.
  const std::size_t size = ::mallinfo2().fordblks + 1024 * 1024;
  if (size > 24 * 1024 * 1024) GTEST_SKIP() << "the arenas hold too much free memory to tell";
  const std::size_t mappedBefore = ::mallinfo2().hblkhd;
  void* block = ::malloc(size);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(::mallinfo2().hblkhd, mappedBefore + size);
  ::free(block);
  EXPECT_EQ(::mallinfo2().hblkhd, mappedBefore);
}

// Last: the free memory it leaves in the arenas would keep the case above from telling.
// What a burst freed is handed back to the system once the pool has stood
// idle: the resident memory falls back by most of what the burst took.
TEST_F(WorkerPoolTrim, MemoryABurstFreedGoesBackOnceThePoolIsIdle) {
  if (!kGlibcAllocator) GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
  const qint64 start = anonymousBytes();
  ASSERT_GT(start, 0);
  std::atomic<qint64> peak{0};
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) {
    vantor::startOnWorker([&] {
      // Small blocks, from the workers' arena rather than mapped one by one.
      std::vector<std::unique_ptr<char[]>> blocks;
      for (int j = 0; j < 4096; ++j) {
        blocks.push_back(std::make_unique<char[]>(4000));
        std::fill_n(blocks.back().get(), 4000, char(j));
      }
      qint64 seen = anonymousBytes();
      qint64 known = peak.load();
      while (seen > known && !peak.compare_exchange_weak(known, seen)) {
      }
      ++ran;
    });
  }
  ASSERT_TRUE(spinUntil([&] { return ran.load() == 4; }, kTrimWaitMs));
  const quint64 burstEnded = trims();
  ASSERT_TRUE(spinUntil([&] { return trims() > burstEnded; }, kTrimWaitMs));
  const qint64 after = anonymousBytes();
  ASSERT_GT(peak.load() - start, 12 * 1024 * 1024);  // the burst did take its 16 MB
  EXPECT_LT(after - start, (peak.load() - start) / 4);
}
