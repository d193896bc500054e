#pragma once

class QThreadPool;

namespace vantor {

// The pool that heavy work and off-loop releases share (Qt's global pool,
// set up on first use): one thread fewer than the machine has cores, so the
// event loop, waking while they all work, still finds a core its own workers
// do not hold. Its threads, once made, stay for the life of the pool. Any thread.
QThreadPool* workerPool();

}  // namespace vantor
