#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "base/async/cancel_token.h"
#include "base/async/clock.h"
#include "base/async/complete_from.h"
#include "base/async/completer.h"

namespace vantor {

// Waits at most `limit` for `inner`. Gives none when the limit passes first;
// the inner operation is not stopped and its late result or failure is
// dropped. For waits on something that ends by itself or is stopped by the
// caller. A failure before the limit is rethrown. `clock` must outlive the wait.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(Clock& clock, std::chrono::milliseconds limit, QCoro::Task<T> inner) {
  Completer<std::optional<T>> done;
  TimerHandle timer =
      clock.singleShot(limit, [done, unfired = failWhenDropped(done)]() mutable { done.complete(std::nullopt); });
  completeFrom(std::move(inner), done);
  std::optional<T> result = co_await done.result();
  co_return result;
}

// As above for an operation without a value: true when it finished in time.
inline QCoro::Task<bool> withTimeout(Clock& clock, std::chrono::milliseconds limit, QCoro::Task<void> inner) {
  Completer<void> finished;
  Completer<bool> done;
  TimerHandle timer =
      clock.singleShot(limit, [done, unfired = failWhenDropped(done)]() mutable { done.complete(false); });
  completeFrom(std::move(inner), finished);
  completeFrom(
      [](SharedResult<void> f) -> QCoro::Task<bool> {
        co_await f;
        co_return true;
      }(finished.result()),
      done);
  const bool inTime = co_await done.result();
  co_return inTime;
}

// Waits at most `limit` for `inner`, which observes `cancel`. When the limit
// passes first, `cancel` is cancelled, so the operation stops, and none is
// given at once; whatever the operation ends with later is dropped. A result
// or failure before the limit is passed on. `clock` must outlive the wait.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(Clock& clock, std::chrono::milliseconds limit, CancelToken cancel,
                                          QCoro::Task<T> inner) {
  Completer<std::optional<T>> done;
  TimerHandle timer = clock.singleShot(limit, [done, cancel, unfired = failWhenDropped(done)]() mutable {
    if (done.complete(std::nullopt)) cancel.cancel();
  });
  completeFrom(std::move(inner), done);
  std::optional<T> result = co_await done.result();
  co_return result;
}

}  // namespace vantor
