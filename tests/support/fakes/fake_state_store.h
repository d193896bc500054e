#pragma once

#include <QList>

#include <functional>
#include <utility>

#include "base/async/serial_queue.h"
#include "core/storage/state_store.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// An in-memory state store: load answers from `loadCall` (by default the
// stored state with status ok), updates run one after another like the real
// store's. Each update first answers `beforeTransform` (a failure refuses the
// write, a hold keeps it from starting), then runs the transform, then
// answers `afterTransform` (a hold keeps the write running, a failure loses
// it) and only then stores the result.
//   store.beforeTransform.setFallbackFailure(FileSystemException("disk full"));
//   auto gate = store.afterTransform.pushHeld();   // the next write stays in progress
class FakeStateStore final : public StateStore {
 public:
  FakeTiming timing;
  PersistedState stored;
  ScriptedCall<std::optional<StateLoadResult>> loadCall{&timing};
  ScriptedCall<void> beforeTransform{&timing};
  ScriptedCall<void> afterTransform{&timing};
  int transformsRun = 0;
  QList<PersistedState> writes;  // every stored state, oldest first

  QCoro::Task<StateLoadResult> load() override { return loadJob(this); }
  QCoro::Task<PersistedState> update(Transform transform) override {
    return m_queue.enqueue<PersistedState>([this, transform] { return updateJob(this, transform); });
  }
  QCoro::Task<void> settled() override { return m_queue.settled(); }

 private:
  static QCoro::Task<StateLoadResult> loadJob(FakeStateStore* self) {
    std::optional<StateLoadResult> scripted = co_await self->loadCall.answer();
    co_return scripted ? *scripted : StateLoadResult{StateLoadStatus::ok, self->stored, std::nullopt};
  }
  static QCoro::Task<PersistedState> updateJob(FakeStateStore* self, Transform transform) {
    co_await self->beforeTransform.answer();
    PersistedState next = transform(self->stored);
    ++self->transformsRun;
    co_await self->afterTransform.answer();
    self->stored = next;
    self->writes.append(next);
    co_return next;
  }

  SerialQueue m_queue;
};

}  // namespace vantor::test
