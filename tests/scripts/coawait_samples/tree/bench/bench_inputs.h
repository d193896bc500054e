/*
 * Passes a shared counter through two coroutines: benchOnce packs it with a label, and benchRounds
 * dereferences it, so it must not be null.
 */
#pragma once
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

struct BenchInputs {
  std::shared_ptr<int> rounds;
  QString label;
};

inline QCoro::Task<int> benchRounds(BenchInputs inputs) { co_return *inputs.rounds; }

inline QCoro::Task<int> benchOnce(std::shared_ptr<int> rounds) {
  const int n = co_await benchRounds({rounds, QStringLiteral("once")});  // bad: braced aggregate in a bench header
  co_return n;
}
