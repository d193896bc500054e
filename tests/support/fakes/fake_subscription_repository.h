#pragma once

#include <QStringList>

#include <exception>
#include <stdexcept>

#include "base/async/loop.h"
#include "core/contracts/subscription_repository.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A repository whose snapshot the test sets directly. A selection is
// recorded and applied, a refresh recorded, a load answered from its script.
// Add, edit and remove change the snapshot in memory and publish it (add
// appends a source "sub-<n>" without nodes; remove also drops the source's
// nodes from the merged list and a selection among them) unless the matching
// failure is set; a remove then answers its write from `removal`.
class FakeSubscriptionRepository final : public SubscriptionRepository {
 public:
  SubscriptionsSnapshot current;
  QStringList selections;
  QStringList refreshed;
  FakeTiming timing;
  // Answers load with an empty report; script failures or other reports here.
  ScriptedCall<SubscriptionLoadReport> loadCall{&timing};
  std::exception_ptr addFailure;   // thrown by add, nothing changes
  std::exception_ptr editFailure;  // thrown by edit, nothing changes
  QList<QStringList> edits;        // id, name, url of every edit that changed something
  ScriptedCall<void, QString> removal{&timing};  // the write after the change in memory

  // Sets the snapshot and publishes it.
  void publish(SubscriptionsSnapshot next) {
    current = std::move(next);
    m_snapshots.publish(current);
  }

  Broadcaster<SubscriptionsSnapshot>& snapshots() override { return m_snapshots; }
  const SubscriptionsSnapshot& snapshot() const override { return current; }
  QCoro::Task<SubscriptionLoadReport> load() override { return loadCall.answer(); }
  Committed<QString> add(QString name, QString url) override {
    if (addFailure) std::rethrow_exception(addFailure);
    SubscriptionsSnapshot next = current;
    SubscriptionSource source;
    source.id = QStringLiteral("sub-%1").arg(++m_added);
    source.url = std::move(url);
    if (!name.isEmpty()) source.customName = std::move(name);
    next.sources.append(source);
    publish(std::move(next));
    return {source.id, written()};
  }
  Committed<SubscriptionEditOutcome> edit(QString id, QString name, QString url) override {
    if (editFailure) std::rethrow_exception(editFailure);
    SubscriptionsSnapshot next = current;
    SubscriptionEditOutcome outcome;
    for (SubscriptionSource& source : next.sources) {
      if (source.id != id) continue;
      outcome.urlChanged = source.url != url;
      source.url = url;
      source.customName = name;
    }
    edits.append({id, name, url});
    publish(std::move(next));
    return {outcome, written()};
  }
  QCoro::Task<void> remove(QString id) override {
    SubscriptionsSnapshot next = current;
    for (qsizetype i = 0; i < next.sources.size(); ++i) {
      if (next.sources[i].id != id) continue;
      QSet<QString> tags;
      for (const NodeEntry& node : next.sources[i].nodes) tags.insert(node.tag);
      next.sources.removeAt(i);
      next.merged.nodes.removeIf([&](const NodeEntry& node) { return tags.contains(node.tag); });
      if (next.merged.nodes.isEmpty()) next.merged.outboundsJson.reset();
      if (next.selectedTag && tags.contains(*next.selectedTag)) next.selectedTag.reset();
      publish(std::move(next));
      break;
    }
    return removal.answer(std::move(id));
  }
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
  int m_added = 0;
};

}  // namespace vantor::test
