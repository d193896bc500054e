#include "base/async/worker_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "base/async/loop.h"
#include "base/process/own_scheduling.h"
#if defined(VANTOR_WORKER_POOL_SEAMS)
#include "base/async/worker_pool_seams.h"
#endif

namespace vantor {
namespace {

#if defined(VANTOR_WORKER_POOL_SEAMS)
struct Seams {
  std::mutex mutex;
  std::function<void()> jobEnding;
  std::function<void()> idleWaitEnded;
  std::function<void()> trimStarting;
  std::function<void()> trimEnded;
};

Seams& seamHooks() {
  static Seams s;
  return s;
}

void callSeam(std::function<void()> Seams::*which) {
  std::function<void()> hook;
  {
    const std::lock_guard lock(seamHooks().mutex);
    hook = seamHooks().*which;
  }
  if (hook) hook();
}
#define VANTOR_SEAM(which) callSeam(&Seams::which)
#else
#define VANTOR_SEAM(which) static_cast<void>(0)
#endif

// One word, so that the moment the pool goes idle is read in the same step
// that makes it idle: the high half counts jobs ever started, the low half
// jobs not yet ended. The pool is still idle since that moment exactly when
// the word has not changed.
constexpr quint64 kOneStarted = quint64(1) << 32;
constexpr quint64 kRunningMask = kOneStarted - 1;

struct IdleTrim {
  std::atomic<quint64> jobs{0};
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
// While jobs run: the highest the allocator's own sliding thresholds go, fixed,
// as setting one stops them sliding. Once the pool is idle and trimmed, the
// allocator's starting values, so that what the loop frees between bursts goes
// back at once, as it would without the pool.
constexpr int kWorkTrimThreshold = 64 * 1024 * 1024;
constexpr int kWorkMmapThreshold = 32 * 1024 * 1024;
constexpr int kIdleTrimThreshold = 128 * 1024;
constexpr int kIdleMmapThreshold = 128 * 1024;
// Beside the pool's threads: more than the other threads the client makes
// (Qt's own, the network's, the trim's).
constexpr int kArenaRoomBesideThePool = 64;

struct TrimHandles {
  std::mutex mutex;
  std::vector<void*> blocks;
  std::atomic<quint64> generation{1};
};

// Never destroyed: workers may still take a handle while the process exits,
// and the blocks stay reachable for a leak check that runs after destructors.
TrimHandles& trimHandles() {
  static TrimHandles& handles = *new TrimHandles;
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

// Which thresholds are set: the work ones from a burst's first job until the
// trim after it. The trim sets the idle ones under the lock only while the
// pool is still idle, so a burst that starts as a trim ends keeps the work ones.
struct Thresholds {
  std::mutex mutex;
  bool working = false;
};

Thresholds& thresholds() {
  static Thresholds t;
  return t;
}

void setThresholds(int trim, int mmap) {
  ::mallopt(M_TRIM_THRESHOLD, trim);
  ::mallopt(M_MMAP_THRESHOLD, mmap);
}

void enterWork() {
  Thresholds& t = thresholds();
  const std::lock_guard lock(t.mutex);
  if (t.working) return;
  setThresholds(kWorkTrimThreshold, kWorkMmapThreshold);
  t.working = true;
}
#endif

#if defined(__linux__)
// A thread's scheduling as sched_setattr(2) reads it; the C library declares none.
struct SchedulingAttributes {
  quint32 size = sizeof(SchedulingAttributes);
  quint32 policy = 0;
  quint64 flags = 0;
  qint32 nice = 0;
  quint32 priority = 0;
  quint64 runtimeNs = 0;  // the fair policy's slice; 0 asks for the kernel's own
  quint64 deadlineNs = 0;
  quint64 periodNs = 0;
};
// SCHED_FLAG_RESET_ON_FORK: the one flag a change of slice leaves as it was.
constexpr quint64 kResetOnFork = 0x01;

// The calling thread's slice, the time the kernel lets it run before a thread
// waiting on the same core may take it, and also how soon it may take the core
// from a thread already running when it wakes. Kernels that keep no slice per
// thread leave it as it was.
void setOwnSlice(quint64 ns) {
  SchedulingAttributes attributes;
  if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return;
  if (attributes.policy != SCHED_OTHER || attributes.runtimeNs == ns) return;
  attributes.size = sizeof attributes;
  attributes.flags &= kResetOnFork;
  // A slice of our own stays ours: threads and programs started from here begin
  // with the kernel's.
  if (ns != 0) attributes.flags |= kResetOnFork;
  attributes.runtimeNs = ns;
  ::syscall(SYS_sched_setattr, 0, &attributes, 0);
}

// The loop, woken on a core one of the workers holds, waited for the worker's
// whole slice before it ran: with a shorter slice of its own the kernel lets it
// take the core at once. Its share of the time stays the same.
constexpr quint64 kLoopSliceNs = 1'000'000;

// A worker's weight: about a tenth of the loop's, ten nice steps below it. Sharing a core with a worker at its
// own weight, the loop that ran its fill of a busy turn came back from every
// short wait (a frame's reply from the display server, Qt's fill pieces) owing
// the worker that time, and queued behind it 2-8 ms before the kernel let it run.
// Now it owes a tenth. The inversion this once brought, a niced worker holding
// the arena lock the loop waited on, is gone with arenas of their own.
constexpr qint32 kWorkerNiceBelowTheLoop = 10;
constexpr qint32 kLowestNice = 19;

// On a worker, before its job: the batch policy, with the kernel's own slice, not
// the loop's short one the thread took over from the loop that made it. A batch
// thread that wakes never takes the core from the thread running there: the loop
// starts most jobs, and with the other cores busy the kernel puts the woken worker
// on the loop's own core, where it held the loop off in a large import.
void takeWorkerScheduling() {
  thread_local bool taken = false;
  if (std::exchange(taken, true)) return;
  // What a job starts, a program or a thread, must not keep the worker's
  // scheduling for life: it is started from a thread kept at the loop's.
  process::KeepOwnScheduling();
  SchedulingAttributes attributes;
  if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return;
  if (attributes.policy != SCHED_OTHER) return;
  attributes.size = sizeof attributes;
  attributes.policy = SCHED_BATCH;
  attributes.nice = std::min(attributes.nice + kWorkerNiceBelowTheLoop, kLowestNice);
  attributes.flags &= kResetOnFork;
  attributes.runtimeNs = 0;
  ::syscall(SYS_sched_setattr, 0, &attributes, 0);
}
#endif

void jobStarted() {
  const quint64 before = idleTrim().jobs.fetch_add(kOneStarted + 1);
#if defined(__GLIBC__)
  if ((before & kRunningMask) == 0) enterWork();
#else
  static_cast<void>(before);
#endif
}

// On the trim thread; `idleSince` is the word of the idle moment it follows.
void trimArenas(quint64 idleSince) {
  VANTOR_SEAM(trimStarting);
  QElapsedTimer took;
  took.start();
#if defined(__GLIBC__)
  ::mallopt(M_TRIM_THRESHOLD, 0);
  ::malloc_trim(0);
  std::vector<void*> blocks;
  {
    TrimHandles& handles = trimHandles();
    const std::lock_guard held(handles.mutex);
    blocks.swap(handles.blocks);
    handles.generation.fetch_add(1);
  }
  for (void* block : blocks) ::free(block);
  {
    Thresholds& t = thresholds();
    const std::lock_guard lock(t.mutex);
    if (idleTrim().jobs.load() == idleSince) {
      setThresholds(kIdleTrimThreshold, kIdleMmapThreshold);
      t.working = false;
    } else {
      ::mallopt(M_TRIM_THRESHOLD, kWorkTrimThreshold);
    }
  }
#else
  static_cast<void>(idleSince);
#endif
  const qint64 ns = took.nsecsElapsed();
  VANTOR_SEAM(trimEnded);
  // Counted on the loop, which wakes for it, so a wait there sees the count move.
  if (!QCoreApplication::instance()) return;
  postToLoop([ns] {
    IdleTrim& state = idleTrim();
    state.lastTrimNs.store(ns);
    state.trims.fetch_add(1);
  });
}

// The thread trims run on: off the loop, as a trim walks every arena, the
// loop's own among them; and beside the pool, whose threads stay free for work
// that comes meanwhile. Started by the first trim; ended, after any trim under
// way, when the application object goes, so no trim outlives it.
class Trimmer final {
 public:
  ~Trimmer() { stop(); }

  // On the loop.
  void request(quint64 idleSince) {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return;  // no thread to be had: the memory stays for the next burst to reuse
      }
      m_stopping = false;
      lock.unlock();
      qAddPostRoutine([] { trimmer().stop(); });
      lock.lock();
    }
    m_wanted = idleSince;
    m_wake.notify_one();
  }

  void stop() {
    std::thread ending;
    {
      const std::lock_guard lock(m_mutex);
      m_stopping = true;
      m_wake.notify_one();
      ending = std::move(m_thread);
    }
    if (ending.joinable()) ending.join();
  }

  static Trimmer& trimmer() {
    static Trimmer t;
    return t;
  }

 private:
  void run() {
    std::unique_lock lock(m_mutex);
    while (true) {
      m_wake.wait(lock, [this] { return m_stopping || m_wanted; });
      if (m_stopping) return;
      const quint64 idleSince = *std::exchange(m_wanted, std::nullopt);
      lock.unlock();
      trimArenas(idleSince);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::optional<quint64> m_wanted;
  bool m_stopping = false;
  std::thread m_thread;
};

void waitThenTrim(quint64 idleSince);

// On the loop, once the pool has stood idle a while since `idleSince`.
void trimIfStillIdle(quint64 idleSince) {
  VANTOR_SEAM(idleWaitEnded);
  if (idleTrim().jobs.load() != idleSince) return;  // a job came since: its end waits again
  // A job the count does not see, one Qt itself started on the pool, waits
  // for the next turn too.
  if (workerPool()->activeThreadCount() != 0) {
    waitThenTrim(idleSince);
    return;
  }
  Trimmer::trimmer().request(idleSince);
}

void waitThenTrim(quint64 idleSince) {
  QTimer::singleShot(kWorkerIdleBeforeTrim, QCoreApplication::instance(), [idleSince] { trimIfStillIdle(idleSince); });
}

void jobEnded() {
  VANTOR_SEAM(jobEnding);
  const quint64 before = idleTrim().jobs.fetch_sub(1);
  if ((before & kRunningMask) != 1) return;
  // At process exit there is no loop left to time the wait.
  if (!QCoreApplication::instance()) return;
  postToLoop([idleSince = before - 1] { waitThenTrim(idleSince); });
}

}  // namespace

namespace {
// Qt's own global pool stays Qt's: the raster paint engine splits a large fill
// into pieces on it and the loop waits for them, so pieces queued behind our
// jobs held a frame for as long as the jobs ahead of them ran.
Q_GLOBAL_STATIC(QThreadPool, ownPool)
}  // namespace

// The application, as it goes, waits for the jobs still running, as it does for
// those of Qt's global pool: none may outlive the objects it takes down.
void waitForJobsAsTheApplicationGoes() {
  if (ownPool.exists()) ownPool()->waitForDone();
}

QThreadPool* workerPool() {
  static QThreadPool* const pool = [] {
    QThreadPool* own = ownPool();
    qAddPostRoutine(waitForJobsAsTheApplicationGoes);
    // A core each for the loop and for the display server that answers it: with
    // every other core busy, the server and the thread that reads its replies
    // each waited out a worker's whole slice while the loop waited on them.
    own->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 2));
    // A thread is made by whoever starts work on it, mostly the event loop,
    // where making one costs more than most jobs: idle threads are kept for
    // the next burst (hours later for refreshes) instead of ending after 30 s.
    own->setExpiryTimeout(-1);
#if defined(__GLIBC__)
    // Room for an arena per thread, whatever the number of cores: once the
    // allocator runs out of arenas it hands a new thread one already in use,
    // the loop's among them, and the loop then waited milliseconds on its own
    // arena's lock while a worker allocated in a tight loop. The idle trim
    // tidies each worker's arena through the block the worker keeps in it.
    ::mallopt(M_ARENA_MAX, own->maxThreadCount() + kArenaRoomBesideThePool);
#endif
#if defined(__linux__)
    if (QCoreApplication* app = QCoreApplication::instance()) {
      if (QThread::currentThread() == app->thread()) {
        setOwnSlice(kLoopSliceNs);
      } else {
        postToLoop([] { setOwnSlice(kLoopSliceNs); });
      }
    }
#endif
    return own;
  }();
  return pool;
}

void startOnWorker(std::function<void()> job) {
  QThreadPool* pool = workerPool();
  jobStarted();
  pool->start([job = std::move(job)] {
#if defined(__GLIBC__)
    keepTrimHandle();
#endif
#if defined(__linux__)
    takeWorkerScheduling();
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

#if defined(VANTOR_WORKER_POOL_SEAMS)
namespace seams {

void setJobEnding(std::function<void()> hook) {
  const std::lock_guard lock(seamHooks().mutex);
  seamHooks().jobEnding = std::move(hook);
}

void setIdleWaitEnded(std::function<void()> hook) {
  const std::lock_guard lock(seamHooks().mutex);
  seamHooks().idleWaitEnded = std::move(hook);
}

void setTrimStarting(std::function<void()> hook) {
  const std::lock_guard lock(seamHooks().mutex);
  seamHooks().trimStarting = std::move(hook);
}

void setTrimEnded(std::function<void()> hook) {
  const std::lock_guard lock(seamHooks().mutex);
  seamHooks().trimEnded = std::move(hook);
}

}  // namespace seams
#endif

}  // namespace vantor
