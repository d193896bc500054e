#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "base/async/cancel_token.h"
#include "base/async/clock.h"
#include "base/async/coalescing_writer.h"
#include "base/async/latest_publisher.h"
#include "base/async/lifetime.h"
#include "base/async/serial_queue.h"
#include "base/async/slot_limit.h"
#include "core/contracts/subscription_parser.h"
#include "core/contracts/subscription_repository.h"
#include "core/model/fetched_subscription.h"
#include "core/model/parsed_subscription.h"
#include "core/selection/default_node_selector.h"
#include "core/subscription/tag_tally.h"

namespace vantor {

class DiagnosticLog;
class StateStore;
class SubscriptionFetcher;

// Owns the user's subscriptions in the order they were added, the merged view
// of the nodes of every complete subscription, the selected tag and the
// refresh state. Changes are published synchronously and stored through one
// coalescing write: every change asked for before the store starts a write
// rides on that write. Logs under "subscription".
//
// The store, fetcher, parser, log and clock must outlive the repository; a
// refresh or load still waiting when the repository goes ends without effect.
// Event-loop thread only.
class DefaultSubscriptionRepository final : public SubscriptionRepository {
 public:
  using IdGenerator = std::function<QString()>;
  // Kernel conversions and installs beyond this many wait for their turn;
  // downloads never wait for one.
  static constexpr int kParallelInstalls = 4;

  // `newId` defaults to a random upper-case version-4 UUID.
  DefaultSubscriptionRepository(StateStore& store, SubscriptionFetcher& fetcher, SubscriptionParser& parser,
                                DiagnosticLog& log, const Clock& clock, IdGenerator newId = {});
  ~DefaultSubscriptionRepository() override;

  DefaultSubscriptionRepository(const DefaultSubscriptionRepository&) = delete;
  DefaultSubscriptionRepository& operator=(const DefaultSubscriptionRepository&) = delete;

  Broadcaster<SubscriptionsSnapshot>& snapshots() override { return m_published.stream(); }
  const SubscriptionsSnapshot& snapshot() const override { return m_published.current(); }

  QCoro::Task<SubscriptionLoadReport> load() override;
  Committed<QString> add(QString name, QString url) override;
  Committed<SubscriptionEditOutcome> edit(QString id, QString name, QString url) override;
  QCoro::Task<void> remove(QString id) override;
  QCoro::Task<bool> refresh(QString id) override;
  PendingWrite select(QString tag) override;
  PendingWrite setFrequency(QString id, int hours) override;
  PendingWrite setAutoUpdate(QString id, bool on) override;

 private:
  // A count of node outbounds and the text it was made from.
  struct CatalogCount {
    std::optional<qsizetype> count;
    OutboundsText json;
  };
  // Identifies the refresh that owns a subscription.
  struct RefreshOwner {};
  // A refresh's installed result: its write, and the install slot held until it is done.
  struct Installed {
    PendingWrite written;
    SlotLimit::Slot slot;
  };
  // The parser as refreshes see it: every conversion holds an install slot.
  class SlottedParser final : public SubscriptionParser {
   public:
    SlottedParser(SubscriptionParser& inner, SlotLimit& limit) : m_inner(inner), m_slots(limit) {}
    QCoro::Task<ParsedSubscription> parse(QString text) override;

   private:
    SubscriptionParser& m_inner;
    SlotLimit& m_slots;
  };

  // Publication and the write path.
  void commit();
  PendingWrite persist();
  QCoro::Task<void> writeState(CoalescingWriter::Taken taken);
  void replace(qsizetype index, const SubscriptionSource& source);
  void forgetRefresh(const QString& id);

  // What an install works out off the event loop: the refreshed nodes
  // retagged against every other subscription's tags. Used only while its
  // inputs are still the ones held.
  struct PreparedInstall {
    QList<NodeList> others{};  // every other subscription's nodes as they stood
    quint64 tagsVersion = 0;   // m_tagsVersion then
    QList<NodeEntry> parsedNodes{};
    NodeList nodes{};
    qsizetype connectable = 0;  // of `nodes`, the entries that are not informational
    // With no node selected when asked for: the selector, and its choice among
    // `nodes`, made here so that a provider's list is not decided on the loop.
    std::optional<DefaultNodeSelector> chooser{};
    std::optional<QString> choice{};
  };
  static PreparedInstall prepareInstall(PreparedInstall inputs);
  QCoro::Task<PreparedInstall> prepareInstallAsync(QString id, QList<NodeEntry> parsedNodes);
  QList<NodeList> nodesBesides(const QString& id) const;

  // The merged view.
  bool isComplete(const SubscriptionSource& source);
  void recompose();
  std::optional<QString> fallbackSelection() const;
  static QCoro::Task<std::optional<qsizetype>> catalogCountAsync(OutboundsText text);

  // Loading.
  QCoro::Task<SubscriptionLoadReport> loadBody(LifetimeToken life);
  QList<SubscriptionSource> withUniqueIds(QList<SubscriptionSource> list) const;
  void finishLoading();

  // Refresh.
  QCoro::Task<std::optional<Installed>> refreshBody(QString id, QString url, int position, CancelToken cancel,
                                                    std::shared_ptr<RefreshOwner> owner, LifetimeToken life);
  QCoro::Task<std::optional<PendingWrite>> installInTurn(QString id, ParsedSubscription parsed,
                                                         FetchedSubscription fetched,
                                                         std::function<void()> checkCancelled,
                                                         std::function<bool()> current);
  bool owns(const QString& id, const std::shared_ptr<RefreshOwner>& owner) const;
  bool stillCurrent(const QString& id, const QString& url, const std::shared_ptr<RefreshOwner>& owner) const;
  std::optional<PendingWrite> apply(const QString& id, const ParsedSubscription& parsed, const FetchedSubscription& fetched,
                                    std::optional<qsizetype> count, const PreparedInstall& prepared);

  std::optional<qsizetype> indexOf(const QString& id) const;
  int positionOf(const QString& id) const;

  StateStore& m_store;
  SubscriptionFetcher& m_fetcher;
  SubscriptionParser& m_parser;
  DiagnosticLog& m_log;
  const Clock& m_clock;
  IdGenerator m_newId;
  DefaultNodeSelector m_nodeSelector;
  LatestPublisher<SubscriptionsSnapshot> m_published;

  // These share their data with the published snapshot: read through const
  // access, a look-up would otherwise copy the whole container.
  QList<SubscriptionSource> m_sources;
  MergedNodes m_merged;
  std::optional<QString> m_selectedTag;
  QSet<QString> m_refreshing;
  QMap<QString, QString> m_errors;
  QHash<QString, std::shared_ptr<RefreshOwner>> m_generations;
  QHash<QString, CancelToken> m_cancelTokens;
  QHash<QString, CatalogCount> m_catalogCounts;
  // Moves on whenever any subscription's tags change: it tells a prepared
  // install whether they moved meanwhile.
  quint64 m_tagsVersion = 0;
  // Held while loading: changes made meanwhile share one write at its end.
  CoalescingWriter m_writer;
  SerialQueue m_installs;
  SlotLimit m_installSlots{kParallelInstalls};
  SlottedParser m_slottedParser;
  Lifetime m_lifetime;
};

}  // namespace vantor
