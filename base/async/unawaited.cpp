/*
 * Holds the call in a wrapper coroutine's own frame, where whatever it throws is caught and
 * discarded.
 */
#include "base/async/unawaited.h"

#include <utility>

namespace vantor {

namespace {

QCoro::Task<void> awaitDroppingFailure(QCoro::Task<void> call) {
  try {
    co_await std::move(call);
  } catch (...) {
  }
}

}  // namespace

void runUnawaited(QCoro::Task<void> call) { awaitDroppingFailure(std::move(call)); }

}  // namespace vantor
