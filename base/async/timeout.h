#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

#include "base/async/clock.h"
#include "base/async/completer.h"

namespace vantor {

namespace detail {

template <typename T>
QCoro::Task<void> forwardOutcome(QCoro::Task<T> inner, Completer<std::optional<T>> done) {
  try {
    T value = co_await std::move(inner);
    done.complete(std::optional<T>(std::move(value)));
  } catch (...) {
    done.fail(std::current_exception());
  }
}

inline QCoro::Task<void> forwardVoidOutcome(QCoro::Task<void> inner, Completer<bool> done) {
  try {
    co_await std::move(inner);
    done.complete(true);
  } catch (...) {
    done.fail(std::current_exception());
  }
}

}  // namespace detail

// Waits at most `limit` for `inner`. Gives none when the limit passes first;
// the inner operation is not stopped and its late result or failure is
// dropped. A failure before the limit is rethrown. `clock` must outlive the wait.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(Clock& clock, std::chrono::milliseconds limit, QCoro::Task<T> inner) {
  Completer<std::optional<T>> done;
  TimerHandle timer = clock.singleShot(limit, [done]() mutable { done.complete(std::nullopt); });
  detail::forwardOutcome<T>(std::move(inner), done);
  std::optional<T> result = co_await done.result();
  co_return result;
}

// As above for an operation without a value: true when it finished in time.
inline QCoro::Task<bool> withTimeout(Clock& clock, std::chrono::milliseconds limit, QCoro::Task<void> inner) {
  Completer<bool> done;
  TimerHandle timer = clock.singleShot(limit, [done]() mutable { done.complete(false); });
  detail::forwardVoidOutcome(std::move(inner), done);
  const bool finished = co_await done.result();
  co_return finished;
}

}  // namespace vantor
