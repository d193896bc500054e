#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/loop.h"

namespace vantor {

// The failure of a wait whose owner went away before it could be served
// (a queued write, a wait for a slot).
class Abandoned final : public std::runtime_error {
 public:
  Abandoned() : std::runtime_error("abandoned: its owner is gone") {}
};

namespace detail {

template <typename T>
using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct CompleterState {
  std::optional<StoredValue<T>> value;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;

  bool done() const { return value.has_value() || error != nullptr; }

  void wakeAll() {
    // Waiters resume from the loop, never inside complete()/fail().
    for (auto h : std::exchange(waiters, {})) postToLoop([h] { h.resume(); });
  }
};

}  // namespace detail

// Read side of a Completer: any number of coroutines may await it, each gets
// a copy of the value (or the failure rethrown). Cheap to copy.
template <typename T = void>
class SharedResult {
 public:
  explicit SharedResult(std::shared_ptr<detail::CompleterState<T>> state) : m_state(std::move(state)) {}

  bool isCompleted() const { return m_state->done(); }

  struct Awaiter {
    std::shared_ptr<detail::CompleterState<T>> state;
    bool await_ready() const noexcept { return state->done(); }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    T await_resume() const {
      if (state->error) std::rethrow_exception(state->error);
      if constexpr (!std::is_void_v<T>) return *state->value;
    }
  };

  Awaiter operator co_await() const { return Awaiter{m_state}; }

 private:
  std::shared_ptr<detail::CompleterState<T>> m_state;
};

// A one-shot result that many can await. The first completion or failure
// wins; later ones are ignored (and reported as not taken).
// Event-loop thread only.
template <typename T = void>
class Completer {
 public:
  Completer() : m_state(std::make_shared<detail::CompleterState<T>>()) {}

  template <typename U = T>
    requires(!std::is_void_v<U>)
  bool complete(U value) {
    if (m_state->done()) return false;
    m_state->value.emplace(std::move(value));
    m_state->wakeAll();
    return true;
  }

  template <typename U = T>
    requires std::is_void_v<U>
  bool complete() {
    if (m_state->done()) return false;
    m_state->value.emplace();
    m_state->wakeAll();
    return true;
  }

  bool fail(std::exception_ptr error) {
    if (m_state->done() || !error) return false;
    m_state->error = std::move(error);
    m_state->wakeAll();
    return true;
  }

  bool isCompleted() const { return m_state->done(); }
  SharedResult<T> result() const { return SharedResult<T>(m_state); }

 private:
  std::shared_ptr<detail::CompleterState<T>> m_state;
};

// Held by a callback that may be dropped without being called (a timer whose
// clock goes away first): once the last copy is gone, the wait on `done`
// fails with Abandoned instead of hanging. Harmless once it is settled.
template <typename T>
std::shared_ptr<void> failWhenDropped(Completer<T> done) {
  return std::shared_ptr<void>(nullptr, [done](void*) mutable { done.fail(std::make_exception_ptr(Abandoned())); });
}

}  // namespace vantor
