#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "base/async/lifetime.h"
#include "core/contracts/desktop_shell.h"
#include "core/engine/engine_state.h"
#include "core/model/latency_snapshot.h"
#include "core/model/latency_view.h"
#include "core/model/node_entry.h"
#include "core/model/node_list.h"
#include "core/model/node_flag.h"
#include "core/model/node_text_info.h"
#include "core/model/subscriptions_snapshot.h"

namespace vantor {

class PresentationRules;
class RegionResolver;
class UserFacingMessages;

// Builds what the engine publishes from its collaborators' snapshots. Keeps
// two caches between calls: the node-text facts and the shown nodes of each
// subscription's node list (made again only when its list is replaced) and the
// flag of each display name, pruned to the names of the current merged nodes
// whenever that list changes. When the lists a compose meets anew hold
// kNodesResolvedOffLoop nodes or more, those replacing a list already shown
// are resolved on a worker: until then the subscription keeps the view it
// had, and once they are ready `resolved` is called on the loop, for a new
// compose to show them. `regions` must be safe to call from any thread; the
// other rule objects must outlive it. Event-loop thread only.
class EngineComposer final {
 public:
  EngineComposer(std::shared_ptr<const RegionResolver> regions, const UserFacingMessages& messages,
                 const PresentationRules& presentation);

  static constexpr qsizetype kNodesResolvedOffLoop = 1000;

  struct Inputs {
    const SubscriptionsSnapshot& subscriptions;
    const LatencySnapshot& latency;
    const ConnectionSnapshot& connection;
    const AppPreferences& prefs;
    const QList<UserRule>& rules;
    const QSet<QString>& removingIds;
    const std::optional<QString>& engineNote;
    bool notificationsBlockedBySystem = false;
    TimePoint now{};
  };

  EngineState compose(const Inputs& in);
  // Called from the loop each time node lists resolved on a worker can be shown.
  void setResolved(std::function<void()> resolved) { m_resolved = std::move(resolved); }
  // Whether some subscription still shows an earlier list than its current one.
  bool resolving() const { return !m_resolving.isEmpty(); }

  // The plan text shown in place of a failure: the target's (else the
  // selected node's) subscription has run out of time or traffic.
  std::optional<QString> planMessage(const SubscriptionsSnapshot& subscriptions, TimePoint now) const;

  TrayModel trayModel(const EngineState& state, const SubscriptionsSnapshot& subscriptions, ConnectionLayerPhase phase);

  static LatencyView latencyView(const LatencySnapshot& latest, QMap<QString, int> remembered, QSet<QString> retesting);

  // Through the cache. When the merged list changes and the cache holds more than
  // twice its names and kFlagSlack more, the names no longer listed leave it.
  NodeFlag flagOf(const QString& displayName, const SubscriptionsSnapshot& subscriptions);
  qsizetype flagCacheSize() const { return m_flags.size(); }
  static constexpr qsizetype kFlagSlack = 64;

 private:
  struct NodeTextMemo {
    NodeList nodes;  // holds the list so its storage is not reused
    std::optional<NodeTextInfo> facts;
    // The shown nodes: a flag depends on the display name alone.
    QList<NodeView> views;
    // The flags of its names when it was resolved on a worker: the flag cache
    // does not take them in, thousands at a time, on the loop.
    QHash<QString, NodeFlag> flags;
  };
  struct Resolving {
    NodeList nodes;
    quint64 ticket = 0;
  };
  // What one compose carries over to the next: only the subscriptions still listed.
  struct Carried {
    QHash<QString, NodeTextMemo> memos;
    QHash<QString, Resolving> resolving;
  };

  SubscriptionView viewOf(const SubscriptionSource& source, const SubscriptionsSnapshot& subscriptions,
                          const LatencyRoundState& round, bool offLoop, Carried& carried);
  const NodeTextMemo& memoOf(const SubscriptionSource& source, bool offLoop, Carried& carried);
  QCoro::Task<void> resolveOnWorker(QString id, NodeList nodes, quint64 ticket);
  std::optional<QString> failureText(const Inputs& in) const;
  void pruneFlags(const SubscriptionsSnapshot& subscriptions);
  NodeFlag cachedFlag(const QString& displayName);

  std::shared_ptr<const RegionResolver> m_regions;
  const UserFacingMessages& m_messages;
  const PresentationRules& m_presentation;
  QHash<QString, NodeFlag> m_flags;
  NodeList m_flagNodes;  // the merged list the flag cache was pruned for
  bool m_flagNodesSeen = false;
  // By subscription id: what its view shows.
  QHash<QString, NodeTextMemo> m_nodeText;
  // By subscription id: the list a worker is resolving for it.
  QHash<QString, Resolving> m_resolving;
  quint64 m_tickets = 0;
  std::function<void()> m_resolved;
  Lifetime m_lifetime;
};

}  // namespace vantor
