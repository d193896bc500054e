#pragma once

#include <QStringList>

#include <stdexcept>

#include "base/async/loop.h"
#include "core/contracts/subscription_repository.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A repository whose snapshot the test sets directly. A selection is
// recorded and applied, a refresh recorded, a load answered from its script;
// the other commands that fetch or store are not offered.
class FakeSubscriptionRepository final : public SubscriptionRepository {
 public:
  SubscriptionsSnapshot current;
  QStringList selections;
  QStringList refreshed;
  FakeTiming timing;
  // Answers load with an empty report; script failures or other reports here.
  ScriptedCall<SubscriptionLoadReport> loadCall{&timing};

  // Sets the snapshot and publishes it.
  void publish(SubscriptionsSnapshot next) {
    current = std::move(next);
    m_snapshots.publish(current);
  }

  Broadcaster<SubscriptionsSnapshot>& snapshots() override { return m_snapshots; }
  const SubscriptionsSnapshot& snapshot() const override { return current; }
  QCoro::Task<SubscriptionLoadReport> load() override { return loadCall.answer(); }
  Committed<QString> add(QString, QString) override { throw std::logic_error("add is not offered by the fake"); }
  Committed<SubscriptionEditOutcome> edit(QString, QString, QString) override {
    throw std::logic_error("edit is not offered by the fake");
  }
  QCoro::Task<void> remove(QString) override { throw std::logic_error("remove is not offered by the fake"); }
  // Recorded; answers true from the event loop.
  QCoro::Task<bool> refresh(QString id) override {
    refreshed << id;
    return refreshed_();
  }
  PendingWrite select(QString tag) override {
    selections << tag;
    SubscriptionsSnapshot next = current;
    next.selectedTag = tag;
    publish(std::move(next));
    return written();
  }
  PendingWrite setFrequency(QString, int) override { return written(); }
  PendingWrite setAutoUpdate(QString, bool) override { return written(); }

 private:
  static QCoro::Task<bool> refreshed_() {
    co_await yieldToLoop();
    co_return true;
  }
  static PendingWrite written() {
    Completer<void> done;
    done.complete();
    return done.result();
  }

  Broadcaster<SubscriptionsSnapshot> m_snapshots;
};

}  // namespace vantor::test
