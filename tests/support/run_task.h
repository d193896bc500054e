#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "support/event_loop.h"

namespace vantor::test {

// Observes a started task without blocking: for tests that drive virtual
// time between starting an operation and looking at its outcome.
template <typename T>
class TaskWatch {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct State {
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
  };

  explicit TaskWatch(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  bool isDone() const { return m_state->done; }
  bool failed() const { return m_state->error != nullptr; }
  std::exception_ptr error() const { return m_state->error; }
  // The value; rethrows the task's failure; throws if it has not finished.
  const Stored& value() const {
    if (!m_state->done) throw std::logic_error("task has not finished");
    if (m_state->error) std::rethrow_exception(m_state->error);
    return *m_state->value;
  }
  // Moves the value out (for move-only results); same rules as value().
  Stored take() {
    if (!m_state->done) throw std::logic_error("task has not finished");
    if (m_state->error) std::rethrow_exception(m_state->error);
    return std::move(*m_state->value);
  }
  void rethrowIfFailed() const {
    if (m_state->error) std::rethrow_exception(m_state->error);
  }

 private:
  std::shared_ptr<State> m_state;
};

namespace detail {
template <typename T>
QCoro::Task<void> observe(QCoro::Task<T> task, std::shared_ptr<typename TaskWatch<T>::State> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->value.emplace();
    } else {
      state->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
}
}  // namespace detail

template <typename T>
TaskWatch<T> watch(QCoro::Task<T> task) {
  auto state = std::make_shared<typename TaskWatch<T>::State>();
  detail::observe<T>(std::move(task), state);
  return TaskWatch<T>(state);
}

// Runs the event loop until `task` finishes, at most `limitMs` of real time;
// returns its value or rethrows its failure. Throws when the limit passes.
template <typename T>
T runTask(QCoro::Task<T> task, int limitMs = 10000) {
  TaskWatch<T> w = watch(std::move(task));
  if (!spinUntil([&w] { return w.isDone(); }, limitMs)) {
    throw std::runtime_error("task did not finish within " + std::to_string(limitMs) + " ms");
  }
  if constexpr (std::is_void_v<T>) {
    w.rethrowIfFailed();
  } else {
    return w.take();
  }
}

}  // namespace vantor::test
