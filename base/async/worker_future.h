#pragma once

#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/async/worker_pool.h"

namespace vantor {

// Runs `fn()` on the worker pool, counted with every other job there (see
// startOnWorker), and hands its result, or its failure, to the future. The
// one way to get a QFuture from the pool: work started on it any other way
// is not counted, and the idle trim cannot see it. Any thread.
template <typename F, typename R = std::invoke_result_t<F&>>
QFuture<R> runOnWorker(F fn) {
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> future = promise->future();
  promise->start();
  startOnWorker([promise, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
      } else {
        promise->addResult(fn());
      }
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  return future;
}

}  // namespace vantor
