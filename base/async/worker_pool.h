#pragma once

class QThreadPool;

namespace vantor {

// The pool that heavy work and off-loop releases share (Qt's global pool,
// set up on first use): one thread fewer than the machine has cores, so the
// event loop, waking, finds a core its own workers do not hold. Any thread.
QThreadPool* workerPool();

// Lowers the calling thread's scheduling weight below the event loop's, once
// per thread: where workers and the loop want the same core, the loop runs
// first. Work that calls this still gets its share of an idle machine. Call it
// from worker threads only, never from the loop.
void lowerWorkerWeight();

}  // namespace vantor
