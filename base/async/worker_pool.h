#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

class QThreadPool;

namespace vantor {

// The pool that heavy work and off-loop releases share (a pool of our own, set
// up on first use; Qt's global pool is left to Qt's own work): one thread fewer than the machine has cores, so the
// event loop, waking while they all work, still finds a core its own workers
// do not hold. Its threads, once made, stay for the life of the pool.
// Setting it up also gives the allocator room for an arena per thread, for
// the whole process and for good, so that no other thread is handed the
// loop's arena (whose lock the loop would then wait on). Jobs go on it only
// through startOnWorker, runOnWorker (worker_future.h) and runHeavy, which
// count them. Any thread.
QThreadPool* workerPool();

// How long the pool must stand idle after a burst of jobs before the memory
// they freed is handed back to the system: longer than a burst's own pauses
// (a download, a kernel run), so that the next step seldom finds it gone.
inline constexpr std::chrono::milliseconds kWorkerIdleBeforeTrim{2000};

// Runs `job` on the worker pool. What a job frees stays in its worker's arena
// for the next job there to reuse. Once the pool has stood idle for
// kWorkerIdleBeforeTrim after a burst (no counted job running, none started
// meanwhile, and no thread of the pool busy with work it did not count), the
// free memory of every arena is given back, on a trim thread of its own that
// ends, after any trim under way, when the application object goes. The wait
// is timed on the application's loop; without one nothing is given back.
//
// The allocator's trim and mmap thresholds are the whole process's, the
// loop's included: from the first job of a burst until the trim after it they
// are fixed at 64 and 32 MiB, so that large buffers freed and taken again by
// jobs are reused rather than returned and faulted in anew; after the trim
// they are 128 KiB, the allocator's own starting values, so that what the
// loop frees between bursts goes back at once. Either way they no longer
// slide as the allocator's defaults would. Any thread.
void startOnWorker(std::function<void()> job);

struct WorkerPoolTrims {
  quint64 count = 0;  // trims done so far
  qint64 lastNs = 0;  // how long the last one took, off the loop
};
// Any thread.
WorkerPoolTrims workerPoolTrims();

}  // namespace vantor
