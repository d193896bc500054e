#pragma once

#include <QCoreApplication>
#include <QThreadPool>
#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/async/loop.h"
#include "base/async/worker_pool.h"

namespace vantor {

// Inputs larger than this (in UTF-16 code units, or bytes where the caller
// measures bytes) are worked on off the event loop.
inline constexpr qint64 kHeavyThreshold = 262144;

namespace detail {

template <typename R>
struct HeavyOutcome {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

template <typename R, typename F, typename A>
HeavyOutcome<R> invokeCaptured(const F& fn, const A& arg) {
  HeavyOutcome<R> out;
  try {
    if constexpr (std::is_void_v<R>) {
      fn(arg);
      out.value = true;
    } else {
      out.value.emplace(fn(arg));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// Runs `fn(arg)` on the worker pool and resumes the awaiting coroutine from
// the event loop once it is done. The worker hands its outcome over through
// the loop's paced work and holds no lock the loop could wait on meanwhile; the
// inputs die on the worker.
template <typename R, typename F, typename A>
class OffLoop {
 public:
  OffLoop(F fn, A arg) : m_state(std::make_shared<State>(std::move(fn), std::move(arg))) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    m_state->waiter = waiter;
    startOnWorker([state = m_state]() mutable {
      state->outcome = invokeCaptured<R>(state->inputs->first, state->inputs->second);
      state->inputs.reset();
      // At process exit there is no loop left to resume on.
      if (!QCoreApplication::instance()) return;
      // Results of many workers often come back together: paced, the loop
      // takes them in over several passes instead of all in one.
      postPaced([state = std::move(state)] { state->waiter.resume(); });
    });
  }
  HeavyOutcome<R> await_resume() { return std::move(m_state->outcome); }

 private:
  struct State {
    State(F fn, A arg) : inputs(std::make_unique<std::pair<F, A>>(std::move(fn), std::move(arg))) {}
    std::unique_ptr<std::pair<F, A>> inputs;
    HeavyOutcome<R> outcome;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace detail

// Runs the pure function `fn(arg)` and delivers its result, or rethrows its
// failure, through the returned task. Above kHeavyThreshold it runs on a
// worker thread (see workerPool()) with its own copies of `fn` and `arg`; otherwise at once
// on the caller's thread. Either way the result reaches the awaiting
// coroutine from the event loop, never before the caller's next statement.
template <typename F, typename A, typename R = std::invoke_result_t<const F&, const A&>>
QCoro::Task<R> runHeavy(F fn, A arg, qint64 size) {
  detail::HeavyOutcome<R> outcome;
  if (size > kHeavyThreshold) {
    outcome = co_await detail::OffLoop<R, F, A>(std::move(fn), std::move(arg));
  } else {
    outcome = detail::invokeCaptured<R>(fn, arg);
    co_await yieldToLoop();
  }
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

// Destroys `value` on a background thread. For the last hold on something
// large built on a worker: its many frees, and the allocator's tidying of the
// worker's memory that a large free sets off, then cost the loop nothing.
// Anything else still sharing parts of it keeps them.
template <typename T>
void releaseOffLoop(T value) {
  auto held = std::make_shared<T>(std::move(value));
  startOnWorker([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace vantor
