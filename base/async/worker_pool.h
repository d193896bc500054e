#pragma once

class QThreadPool;

namespace vantor {

// The pool that heavy work and off-loop releases share (Qt's global pool,
// set up on first use): one thread fewer than the machine has cores, so the
// event loop, waking while they all work, still finds a core its own workers
// do not hold. Its threads, once made, stay for the life of the pool. Any thread.
QThreadPool* workerPool();

// Held while another process works for us on the machine's cores (a kernel
// call): the pool then runs one worker fewer, so that those processes and the
// workers together still leave the event loop its core. The pool keeps at
// least one worker however many are held. Any thread.
class CoreShare {
 public:
  CoreShare();
  ~CoreShare();
  CoreShare(const CoreShare&) = delete;
  CoreShare& operator=(const CoreShare&) = delete;
};

}  // namespace vantor
