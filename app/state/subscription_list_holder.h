#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include "core/engine/engine_state.h"
#include "models/proxy_node.h"
#include "state/local_calendar.h"

namespace vantor {

namespace ui {
class Subscription;
}

class RowListModel;

// The engine's subscription list as the screens see it: one Subscription view
// model per id, reused and updated in place while the id is listed, in the
// engine's order, and the list model over them. View models that leave are
// deleted from the event loop, never inside the engine's publication, since
// items may still be bound to them. Event-loop thread only.
class SubscriptionListHolder final : public QObject {
  Q_OBJECT

 public:
  // What a sync changed: which view models are listed or their order (`rows`),
  // whether any node list changed or a subscription left (`nodes`), and the
  // node lists that were replaced or left with it (`before`): a node no longer
  // listed anywhere was in one of them.
  struct Changes {
    bool rows = false;
    bool nodes = false;
    QList<QList<NodeView>> before;
  };

  explicit SubscriptionListHolder(QObject* parent = nullptr);
  ~SubscriptionListHolder() override;

  const QList<ui::Subscription*>& list() const { return m_list; }
  // Rows are Subscription objects, in the engine's order.
  RowListModel* model() const { return m_model; }

  Changes sync(const QList<SubscriptionView>& views);
  // The kept view model of `id`; without one, a new view model with the name
  // and link and no nodes, kept so that the first sync listing the id fills
  // this same object.
  ui::Subscription* viewModelOf(const QString& id, const QString& name, const QString& link);

  // The first node with the tag, going through the list in order and each
  // subscription's nodes in order; and the first subscription holding it.
  std::optional<ui::ProxyNode> nodeOf(const QString& tag) const;
  ui::Subscription* subscriptionOf(const QString& tag) const;

  // Local dates for the screens, its zone looked at once per sync.
  LocalCalendar& calendar() { return m_calendar; }

 private:
  // The view's nodes, shared with the engine's list; a changed list is noted in
  // `changes`.
  const QList<ui::ProxyNode>& nodesOf(const QString& id, const QList<NodeView>& views, Changes& changes);

  QList<ui::Subscription*> m_list;
  RowListModel* m_model;
  QHash<QString, ui::Subscription*> m_cache;
  // The node views each subscription last listed.
  struct NodeCache {
    bool made = false;
    QList<NodeView> views;
  };
  QHash<QString, NodeCache> m_nodeCache;
  // An instant as last shown in local time, made again only for a new instant or
  // after the system zone changed.
  struct ShownTime {
    qint64 ms = 0;
    quint64 serial = 0;
    std::optional<QDateTime> shown;
  };
  struct ShownTimes {
    ShownTime expiry;
    ShownTime lastUpdate;
  };
  const std::optional<QDateTime>& shownLocalTime(ShownTime& kept, const std::optional<TimePoint>& t);
  QHash<QString, ShownTimes> m_shownTimes;
  LocalCalendar m_calendar;
};

}  // namespace vantor
