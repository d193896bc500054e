#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

class QThreadPool;

namespace vantor {

// The pool that heavy work and off-loop releases share (Qt's global pool,
// set up on first use): one thread fewer than the machine has cores, so the
// event loop, waking while they all work, still finds a core its own workers
// do not hold. Its threads, once made, stay for the life of the pool. Setting it
// up also caps the allocator's arenas at two for the threads made after it.
// Any thread.
QThreadPool* workerPool();

// How long the pool must stand idle after a burst of jobs before the memory
// they freed is handed back to the system: longer than a burst's own pauses
// (a download, a kernel run), so that the next step seldom finds it gone.
inline constexpr std::chrono::milliseconds kWorkerIdleBeforeTrim{2000};

// Runs `job` on the worker pool. Each worker thread keeps the memory its
// jobs freed in an allocator arena of its own, for the next job to reuse: once
// the pool has stood idle for kWorkerIdleBeforeTrim after a burst, the free
// pages of every arena are given back, on a thread of their own (the wait is
// timed on the application's loop; without one nothing is given back). Any
// thread.
void startOnWorker(std::function<void()> job);

struct WorkerPoolTrims {
  quint64 count = 0;  // trims done so far
  qint64 lastNs = 0;  // how long the last one took, off the loop
};
// Any thread.
WorkerPoolTrims workerPoolTrims();

}  // namespace vantor
