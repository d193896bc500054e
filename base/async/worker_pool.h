#pragma once

#include <functional>

class QThreadPool;

namespace vantor {

// The pool that heavy work and off-loop releases share (Qt's global pool,
// set up on first use): one thread fewer than the machine has cores, so the
// event loop, waking while they all work, still finds a core its own workers
// do not hold. Its threads, once made, stay for the life of the pool. Any thread.
QThreadPool* workerPool();

// Runs `job` on the pool, with at most as many jobs at once as the pool has
// threads less the cores held through CoreShare; the rest wait in order, and
// a worker that ends a job takes the next waiting one itself. Any thread.
void startOnWorker(std::function<void()> job);

// Held while another process works for us on the machine's cores (a kernel
// call): the pool's work then takes one core fewer, so that those processes
// and the workers together still leave the event loop its core. At least one
// job runs however many are held. Any thread.
class CoreShare {
 public:
  CoreShare();
  ~CoreShare();
  CoreShare(const CoreShare&) = delete;
  CoreShare& operator=(const CoreShare&) = delete;
};

}  // namespace vantor
