#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <type_traits>
#include <utility>

#include "base/async/completer.h"

namespace vantor {

// Awaits `task` and settles `done` with its value (converted to U) or its
// failure. Start it without awaiting to hand one task's outcome to the many
// waiters of a completer; `done` keeps its own state alive.
template <typename T, typename U>
  requires(std::is_void_v<T> == std::is_void_v<U>)
QCoro::Task<void> completeFrom(QCoro::Task<T> task, Completer<U> done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      done.complete();
    } else {
      done.complete(U(co_await std::move(task)));
    }
  } catch (...) {
    done.fail(std::current_exception());
  }
}

}  // namespace vantor
