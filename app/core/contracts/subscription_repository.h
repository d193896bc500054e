#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "base/async/broadcaster.h"
#include "base/async/completer.h"
#include "core/model/subscription_outcomes.h"
#include "core/model/subscriptions_snapshot.h"

namespace vantor {

// The write that stores a change to the subscriptions. Awaiting it completes
// once the change is stored, or rethrows the store's failure: the change then
// stays in memory and in the published snapshot, but is not stored.
using PendingWrite = SharedResult<void>;

// A change made in memory (and published) with the write that stores it.
template <typename T>
struct Committed {
  T value;
  PendingWrite written;
};

// The user's subscriptions, their merged nodes and the selected node.
// Every change is published as a snapshot, synchronously, before the command
// returns; listeners may call back into the repository. Event-loop thread only.
class SubscriptionRepository {
 public:
  virtual ~SubscriptionRepository() = default;

  virtual Broadcaster<SubscriptionsSnapshot>& snapshots() = 0;
  virtual const SubscriptionsSnapshot& snapshot() const = 0;

  // Reads the stored subscriptions once, at start-up. Commands may run while
  // it waits; their writes are held back and done once at the end.
  virtual QCoro::Task<SubscriptionLoadReport> load() = 0;
  // The new subscription's id. Throws VantorFailure (invalid or duplicate URL)
  // before changing anything.
  virtual Committed<QString> add(QString name, QString url) = 0;
  // Throws VantorFailure (invalid or duplicate URL, unknown id) before changing anything.
  virtual Committed<SubscriptionEditOutcome> edit(QString id, QString name, QString url) = 0;
  // Completes with the write that follows (at once for an unknown id); fails
  // as PendingWrite does.
  virtual QCoro::Task<void> remove(QString id) = 0;
  // True when a new result was installed (and stored; a failed write fails
  // as PendingWrite does); false for an unknown id, an unusable URL, a failed
  // or cancelled refresh, or one that another refresh or an edit took over.
  virtual QCoro::Task<bool> refresh(QString id) = 0;
  virtual PendingWrite select(QString tag) = 0;
  virtual PendingWrite setFrequency(QString id, int hours) = 0;
  virtual PendingWrite setAutoUpdate(QString id, bool on) = 0;
};

}  // namespace vantor
