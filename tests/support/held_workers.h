#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <functional>
#include <memory>

#include "base/async/worker_pool.h"
#include "support/event_loop.h"
#include "support/run_task.h"

namespace vantor::test {

// Keeps every thread of the worker pool busy until released (or gone), so
// that work handed to the pool meanwhile waits in its queue: what still gets
// done while held is what the loop did itself. Shows where work runs by what
// is done, never by how long anything took. Loop thread.
class HeldWorkers final {
 public:
  using Start = std::function<void(std::function<void()>)>;

  HeldWorkers() : HeldWorkers(workerPool()->maxThreadCount(), &startOnWorker) {}
  // Another pool of `threads` threads, which `start` hands jobs to.
  HeldWorkers(int threads, Start start) : m_threads(threads), m_start(std::move(start)) {
    for (int i = 0; i < m_threads; ++i) hold();
    // Jobs left running by earlier work finish first; none waits on the loop.
    m_holding = m_gates->in.tryAcquire(m_threads, 60'000);
  }
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;
  ~HeldWorkers() { release(); }

  // Whether every thread was taken.
  bool holding() const { return m_holding; }

  // Lets the job that has waited longest run on one thread, and takes that
  // thread back once it is done (the pool runs waiting jobs in turn). What
  // the job hands the loop is then posted: the loop has yet to take it.
  bool letOneThrough() {
    hold();
    m_gates->out.release(1);
    return m_gates->in.tryAcquire(1, 60'000);
  }

  void release() {
    if (m_released) return;
    m_released = true;
    m_gates->out.release(m_threads);
  }

 private:
  void hold() {
    m_start([gates = m_gates] {
      gates->in.release();
      gates->out.acquire();
    });
  }

  struct Gates {
    QSemaphore in;
    QSemaphore out;
  };
  const int m_threads;
  const Start m_start;
  std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
  bool m_holding = false;
  bool m_released = false;
};

// Lets `held` take the jobs a watched task hands the pool one at a time, each
// once the loop has gone idle, until the task is done (or `most` went by).
// Gives how many went through: each a step of the task that a worker took
// while the loop stayed free.
template <typename T>
int workerSteps(HeldWorkers& held, const TaskWatch<T>& watched, int most = 100) {
  int steps = 0;
  for (drainPostedWork(); !watched.isDone() && steps < most; drainPostedWork()) {
    if (!held.letOneThrough()) break;
    ++steps;
  }
  return steps;
}

}  // namespace vantor::test
