#include "base/async/worker_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/async/loop.h"

namespace vantor {
namespace {

struct IdleTrim {
  std::atomic<int> running{0};
  std::atomic<quint64> started{0};  // jobs ever started: a new one makes a wait stale
  std::atomic<quint64> trims{0};
  std::atomic<qint64> lastTrimNs{0};
};

IdleTrim& idleTrim() {
  static IdleTrim state;
  return state;
}

#if defined(__GLIBC__)
// The allocator's trim hands back the free pages inside every arena but the free
// top of the loop's arena alone; another arena's top goes back only when a large
// free in that arena finds it over the trim threshold. So each worker keeps a
// block from its own arena, and the idle trim frees them all under a threshold
// of nothing: whatever each arena's top holds goes back. Without it 5 to 15 MiB
// stayed after a burst, more or less by chance.
constexpr std::size_t kTrimHandleBytes = 96 * 1024;  // over the allocator's large-free mark, under its mmap one
// While work runs: the highest the allocator's own sliding thresholds go, fixed,
// as setting one stops them sliding.
constexpr int kWorkTrimThreshold = 64 * 1024 * 1024;
constexpr int kWorkMmapThreshold = 32 * 1024 * 1024;

struct TrimHandles {
  std::mutex mutex;
  std::vector<void*> blocks;
  std::atomic<quint64> generation{1};
};

TrimHandles& trimHandles() {
  static TrimHandles handles;
  return handles;
}

// On a worker, before its job: a block from its arena if the last trim took it.
void keepTrimHandle() {
  thread_local quint64 held = 0;
  TrimHandles& handles = trimHandles();
  const quint64 generation = handles.generation.load();
  if (held == generation) return;
  void* block = ::malloc(kTrimHandleBytes);
  if (!block) return;
  const std::lock_guard lock(handles.mutex);
  handles.blocks.push_back(block);
  held = generation;
}
#endif

void trimArenas() {
  QElapsedTimer took;
  took.start();
#if defined(__GLIBC__)
  ::mallopt(M_TRIM_THRESHOLD, 0);
  ::malloc_trim(0);
  std::vector<void*> blocks;
  {
    TrimHandles& handles = trimHandles();
    const std::lock_guard lock(handles.mutex);
    blocks.swap(handles.blocks);
    handles.generation.fetch_add(1);
  }
  for (void* block : blocks) ::free(block);
  ::mallopt(M_TRIM_THRESHOLD, kWorkTrimThreshold);
#endif
  const qint64 ns = took.nsecsElapsed();
  // Counted on the loop, which wakes for it, so a wait there sees the count move.
  if (!QCoreApplication::instance()) return;
  postToLoop([ns] {
    IdleTrim& state = idleTrim();
    state.lastTrimNs.store(ns);
    state.trims.fetch_add(1);
  });
}

// On the loop: the pool went idle when `seen` jobs had been started.
void trimIfStillIdle(quint64 seen) {
  IdleTrim& state = idleTrim();
  if (state.running.load() != 0 || state.started.load() != seen) return;
  // Off the loop, as a trim walks every arena, the loop's own among them; and
  // beside the pool, whose threads stay free for work that comes meanwhile.
  try {
    std::thread(&trimArenas).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the memory stays for the next burst to reuse.
  }
}

void jobEnded() {
  IdleTrim& state = idleTrim();
  const quint64 seen = state.started.load();
  if (state.running.fetch_sub(1) != 1) return;
  // At process exit there is no loop left to time the wait.
  if (!QCoreApplication::instance()) return;
  postToLoop([seen] {
    QTimer::singleShot(kWorkerIdleBeforeTrim, QCoreApplication::instance(), [seen] { trimIfStillIdle(seen); });
  });
}

}  // namespace

QThreadPool* workerPool() {
  static QThreadPool* const pool = [] {
    QThreadPool* global = QThreadPool::globalInstance();
    global->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    // A thread is made by whoever starts work on it, mostly the event loop,
    // where making one costs more than most jobs: idle threads are kept for
    // the next burst (hours later for refreshes) instead of ending after 30 s.
    global->setExpiryTimeout(-1);
#if defined(__GLIBC__)
    // Threads made from here on share the loop's arena and one more instead
    // of taking one each: what one job frees, the next reuses on whichever
    // worker it runs, and the idle hand-back has two arenas to tidy, not one
    // a worker. One arena alone made the workers queue for it.
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, kWorkMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kWorkTrimThreshold);
#endif
    return global;
  }();
  return pool;
}

void startOnWorker(std::function<void()> job) {
  IdleTrim& state = idleTrim();
  state.started.fetch_add(1);
  state.running.fetch_add(1);
  workerPool()->start([job = std::move(job)] {
#if defined(__GLIBC__)
    keepTrimHandle();
#endif
    struct Ending {
      ~Ending() { jobEnded(); }
    } ending;
    job();
  });
}

WorkerPoolTrims workerPoolTrims() {
  const IdleTrim& state = idleTrim();
  return {state.trims.load(), state.lastTrimNs.load()};
}

}  // namespace vantor
