#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <utility>

#include "base/async/completer.h"
#include "base/async/loop.h"

namespace vantor {

namespace detail {

// Completes the queue slot when the job's frame goes away, whether the job
// returned or threw.
struct SlotRelease {
  Completer<void> slot;
  ~SlotRelease() { slot.complete(); }
};

template <typename T>
QCoro::Task<T> runQueued(SharedResult<void> previous, std::function<QCoro::Task<T>()> job, Completer<void> slot) {
  SlotRelease release{slot};
  co_await previous;
  // A job never starts inside the call that queued it; a run of queued jobs
  // is paced over passes of the loop.
  co_await pacedTurn();
  if constexpr (std::is_void_v<T>) {
    co_await job();
  } else {
    co_return co_await job();
  }
}

}  // namespace detail

// A first-in-first-out chain of asynchronous jobs: a job starts, from the
// event loop, once the job before it has finished, whether that one
// succeeded or failed. A job's result or failure goes to its own task only.
// Event-loop thread only; the queue must outlive its jobs.
class SerialQueue {
 public:
  SerialQueue() { m_tail.complete(); }

  template <typename T>
  QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> job) {
    Completer<void> slot;
    SharedResult<void> previous = m_tail.result();
    m_tail = slot;
    return detail::runQueued<T>(std::move(previous), std::move(job), std::move(slot));
  }

 private:
  Completer<void> m_tail;
};

}  // namespace vantor
