#pragma once
// A fake whose coroutine bodies live in its header: the units that include it
// hold no co_await of their own.
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

struct ScriptedInputs {
  std::shared_ptr<int> count;
  QString name;
};

inline QCoro::Task<int> scriptedCount(ScriptedInputs inputs) { co_return *inputs.count; }

inline QCoro::Task<int> scriptedRun(std::shared_ptr<int> count) {
  co_return co_await scriptedCount(ScriptedInputs{count, QStringLiteral("run")});  // bad: aggregate in a header
}
