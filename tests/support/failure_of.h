#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/async/completer.h"
#include "support/run_task.h"

namespace vantor::test {

namespace detail {

inline std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "a non-exception";
  }
}

template <typename E>
std::optional<E> caughtAs(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e;
  } catch (...) {
    ADD_FAILURE() << "failed with another kind of failure: " << describe(error);
  }
  return std::nullopt;
}

template <typename T>
QCoro::Task<T> awaitShared(SharedResult<T> result) {
  if constexpr (std::is_void_v<T>) {
    co_await result;
  } else {
    co_return co_await result;
  }
}

}  // namespace detail

// The failure of type E that `task` ended with (run to its end as runTask
// does), or none when it succeeded. A failure of another type fails the
// test and gives none. E = std::exception asks only whether it failed.
//   const auto f = failureOf<VantorFailure>(fetcher.fetch(url));
//   ASSERT_TRUE(f);
//   EXPECT_EQ(f->code(), FailureCode::fetchTimedOut);
template <typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task, int limitMs = 10000) {
  std::exception_ptr error;
  try {
    runTask(std::move(task), limitMs);
  } catch (...) {
    error = std::current_exception();
  }
  return detail::caughtAs<E>(error);
}

// As above for a shared result (a pending write).
template <typename E, typename T>
std::optional<E> failureOf(SharedResult<T> result, int limitMs = 10000) {
  return failureOf<E>(detail::awaitShared<T>(std::move(result)), limitMs);
}

// As above for a synchronous call.
template <typename E, typename F>
requires std::invocable<F&> std::optional<E> failureOf(F&& call) {
  std::exception_ptr error;
  try {
    call();
  } catch (...) {
    error = std::current_exception();
  }
  return detail::caughtAs<E>(error);
}

}  // namespace vantor::test
