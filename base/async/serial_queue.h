#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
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
  SerialQueue() { m_state->tail.complete(); }

  template <typename T>
  QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> job) {
    Completer<void> slot;
    SharedResult<void> previous = m_state->tail.result();
    m_state->tail = slot;
    ++m_state->queued;
    return detail::runQueued<T>(std::move(previous), std::move(job), std::move(slot));
  }

  // Ends once no job is queued or running, jobs queued while it waits
  // included (a job that queues the next one is waited for through both).
  // It may outlive the queue, and then ends with the jobs it was waiting for.
  QCoro::Task<void> settled() { return settle(m_state); }

 private:
  struct State {
    Completer<void> tail;
    quint64 queued = 0;
  };

  static QCoro::Task<void> settle(std::shared_ptr<State> state) {
    for (;;) {
      const quint64 seen = state->queued;
      SharedResult<void> tail = state->tail.result();
      co_await tail;
      // Waiters resume from the loop: a job the last one's caller queued
      // on hearing its result is counted by now.
      if (state->queued == seen) co_return;
    }
  }

  std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace vantor
