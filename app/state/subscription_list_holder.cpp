/*
 * Reconciles the engine's subscription list with long-lived view models, using three tables keyed
 * by id: view models, node lists and shown local times. A sync looks at the time zone, drops what
 * has left, then fills or creates the rest in the engine's order, and finally gives the list model
 * either new rows or single refreshed ones. The lookups by tag read the list the last sync left
 * behind.
 */
#include "state/subscription_list_holder.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

#include "models/row_list_model.h"
#include "models/subscription.h"

namespace vantor {

SubscriptionListHolder::SubscriptionListHolder(QObject* parent)
    : QObject(parent), m_model(new RowListModel(ui::Subscription::staticMetaObject, this)) {}

SubscriptionListHolder::~SubscriptionListHolder() = default;

// `made` tells a first listing from an unchanged empty one: a new id without nodes still sets
// `nodes`, yet adds nothing to `before`, since it replaced nothing. The result refers into
// m_nodeCache, so copy it before another id is inserted.
const QList<ui::ProxyNode>& SubscriptionListHolder::nodesOf(const QString& id, const QList<NodeView>& views,
                                                             Changes& changes) {
  NodeCache& cache = m_nodeCache[id];
  if (!cache.made || cache.views != views) {
    if (!cache.views.isEmpty()) changes.before.append(cache.views);
    cache.made = true;
    cache.views = views;
    changes.nodes = true;
  }
  return cache.views;
}

const std::optional<QDateTime>& SubscriptionListHolder::shownLocalTime(ShownTime& kept,
                                                                      const std::optional<TimePoint>& t) {
  static const std::optional<QDateTime> none;
  if (!t) return none;
  const qint64 ms = epochMsFloor(*t);
  // The instant alone is not enough: after a zone change the same `ms` has another local time,
  // which the differing serial reveals.
  if (!kept.shown || kept.ms != ms || kept.serial != m_calendar.serial()) {
    kept.ms = ms;
    kept.serial = m_calendar.serial();
    kept.shown = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  }
  return kept.shown;
}

SubscriptionListHolder::Changes SubscriptionListHolder::sync(const QList<SubscriptionView>& views) {
  QSet<QString> ids;
  ids.reserve(views.size());
  for (const SubscriptionView& v : views) ids.insert(v.id);

  // Must precede the shownLocalTime calls below, which compare their kept serials with the
  // calendar's.
  m_calendar.look();
  Changes changes;
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    if (ids.contains(it.key())) {
      ++it;
      continue;
    }
    it.value()->deleteLater();
    m_shownTimes.remove(it.key());
    const auto left = m_nodeCache.constFind(it.key());
    if (left != m_nodeCache.cend()) {
      if (!left->views.isEmpty()) changes.before.append(left->views);
      m_nodeCache.erase(left);
    }
    // Erased last, because it.key() is still needed to clear the other two tables.
    it = m_cache.erase(it);
    changes.nodes = true;
  }

  QList<ui::Subscription*> list;
  list.reserve(views.size());
  QList<int> changedRows;
  for (const SubscriptionView& v : views) {
    ui::Subscription*& vm = m_cache[v.id];
    if (!vm) vm = new ui::Subscription(v.id, v.displayName, v.url, this);
    ShownTimes& times = m_shownTimes[v.id];
    ui::Subscription::Fields fields;
    fields.name = v.displayName;
    fields.link = v.url;
    fields.nodes = nodesOf(v.id, v.nodes, changes);
    fields.total = v.totalGb;
    fields.used = v.usedGb;
    fields.remaining = v.remainingGb;
    fields.expiry = shownLocalTime(times.expiry, v.expireAt);
    fields.longTerm = v.longTerm;
    fields.autoUpdate = v.autoUpdate;
    fields.updateIntervalHours = v.frequencyHours;
    fields.lastUpdate = shownLocalTime(times.lastUpdate, v.lastRefreshedAt);
    fields.updating = v.refreshing;
    fields.testing = v.testing;
    fields.lastError = v.lastError;
    // Before the append, the list's size is the row this view model is about to take.
    if (vm->update(std::move(fields))) changedRows.append(static_cast<int>(list.size()));
    list.append(vm);
  }

  // Compares pointers, not contents: [A, B] becoming [B, A] sets `rows`, while a renamed A leaves
  // it false and refreshes row 0.
  changes.rows = list != m_list;
  m_list = std::move(list);
  if (changes.rows) {
    QVariantList rows;
    rows.reserve(m_list.size());
    for (ui::Subscription* s : m_list) rows.append(QVariant::fromValue(s));
    m_model->setRows(std::move(rows));
  } else {
    for (int row : changedRows) m_model->refreshRow(row);
  }
  return changes;
}

// The new view model is not in m_list yet, and a sync that does not list its id deletes it.
ui::Subscription* SubscriptionListHolder::viewModelOf(const QString& id, const QString& name, const QString& link) {
  ui::Subscription*& vm = m_cache[id];
  if (!vm) vm = new ui::Subscription(id, name, link, this);
  return vm;
}

std::optional<ui::ProxyNode> SubscriptionListHolder::nodeOf(const QString& tag) const {
  for (const ui::Subscription* s : m_list) {
    for (const ui::ProxyNode& n : s->nodes()) {
      if (n.tag == tag) return n;
    }
  }
  return std::nullopt;
}

ui::Subscription* SubscriptionListHolder::subscriptionOf(const QString& tag) const {
  for (ui::Subscription* s : m_list) {
    const auto& nodes = s->nodes();
    if (std::any_of(nodes.cbegin(), nodes.cend(), [&](const ui::ProxyNode& n) { return n.tag == tag; })) return s;
  }
  return nullptr;
}

}  // namespace vantor
