/*
 * Restores the stored subscriptions at start and folds in what commands did while the store was
 * still reading. load() holds the writer around loadBody(), so writes asked for meanwhile start
 * only after the merge. loadBody() does its waiting first, for the state and for the outbound
 * counts, and checks after each wait that the repository still exists. From there it runs without
 * suspension: it joins the lists, clears damaged node data, makes tags unique, settles the
 * selection and publishes once.
 */
#include <QSet>

#include <utility>
#include <vector>

#include "core/diag/diagnostic_log.h"
#include "core/storage/state_store.h"
#include "core/subscription/default_subscription_repository.h"
#include "core/subscription/node_merge.h"

namespace vantor {
namespace {

const QString kLoadLogTag = QStringLiteral("subscription");

}  // namespace

QCoro::Task<SubscriptionLoadReport> DefaultSubscriptionRepository::load() {
  m_writer.hold();
  const LifetimeToken life = m_lifetime.token();
  // The failure is kept rather than thrown at once, because the writer has to be released on both
  // paths; otherwise writes asked for later would stay held.
  std::exception_ptr failure;
  SubscriptionLoadReport report;
  try {
    report = co_await loadBody(life);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.expired()) finishLoading();
  if (failure) std::rethrow_exception(failure);
  co_return report;
}

void DefaultSubscriptionRepository::finishLoading() { m_writer.release(); }

// The first holder of an id keeps it and a later one gets a new id: in a, b, a only the third
// changes. Order is preserved, which the count look-up in loadBody() depends on.
QList<SubscriptionSource> DefaultSubscriptionRepository::withUniqueIds(QList<SubscriptionSource> list) const {
  QSet<QString> seen;
  for (SubscriptionSource& source : list) {
    if (seen.contains(source.id)) source.id = m_newId();
    seen.insert(source.id);
  }
  return list;
}

QCoro::Task<SubscriptionLoadReport> DefaultSubscriptionRepository::loadBody(LifetimeToken life) {
  const StateLoadResult result = co_await m_store.load();
  if (life.expired()) co_return SubscriptionLoadReport{};
  const QString reason = result.error.value_or(QStringLiteral("原因未知"));
  if (result.status == StateLoadStatus::unreadable) {
    m_log.error(kLoadLogTag, QStringLiteral("状态文件解不开，已改名留存，从空状态开始（") + reason + u'）');
  } else if (result.status == StateLoadStatus::unavailable) {
    m_log.error(kLoadLogTag, QStringLiteral("状态文件这次没能读出，原文件未动，下次启动再试（") + reason + u'）');
  }

  // Every count starts before the first is awaited: large texts are counted side by side.
  const QList<SubscriptionSource>& persisted = result.state.subscriptions;
  // Indexed like `persisted`; an entry without outbounds keeps an empty count.
  std::vector<std::optional<qsizetype>> counts(static_cast<std::size_t>(persisted.size()));
  std::vector<std::pair<qsizetype, QCoro::Task<std::optional<qsizetype>>>> counting;
  for (qsizetype i = 0; i < persisted.size(); ++i) {
    if (persisted[i].outboundsJson) counting.emplace_back(i, catalogCountAsync(*persisted[i].outboundsJson));
  }
  for (auto& [i, task] : counting) {
    counts[static_cast<std::size_t>(i)] = co_await std::move(task);
    if (life.expired()) co_return SubscriptionLoadReport{};
  }

  // No more waiting from here on: what commands did meanwhile is folded in as it now stands.
  QSet<QString> persistedUrls;
  for (const SubscriptionSource& source : persisted) persistedUrls.insert(source.url);
  QList<SubscriptionSource> list = persisted;
  int addedMeanwhile = 0;
  for (const SubscriptionSource& source : std::as_const(m_sources)) {
    // The stored subscription wins over one added meanwhile with the same address, since it may
    // already carry nodes and settings. The dropped one's refresh is cancelled so that it installs
    // nothing.
    if (persistedUrls.contains(source.url)) {
      forgetRefresh(source.id);
      continue;
    }
    list.append(source);
    ++addedMeanwhile;
  }
  list = withUniqueIds(std::move(list));

  QHash<QString, CatalogCount> records;
  int damaged = 0;
  for (qsizetype i = 0; i < list.size(); ++i) {
    const SubscriptionSource& source = list[i];
    // Neither nodes nor outbounds means the subscription has no node data yet, which is not
    // damage.
    if (source.nodes.isEmpty() && !source.outboundsJson) continue;
    std::optional<qsizetype> count;
    if (source.outboundsJson) {
      // Stored entries come first in `list`, in their original order, so the index still fits
      // `counts`. Entries added meanwhile reuse a remembered count if it was made from the same
      // text, and are counted on the spot otherwise.
      if (i < persisted.size()) {
        count = counts[static_cast<std::size_t>(i)];
      } else if (auto it = m_catalogCounts.constFind(source.id);
                 it != m_catalogCounts.cend() && it->json == *source.outboundsJson) {
        count = it->count;
      } else {
        count = NodeMerge::catalogCount(*source.outboundsJson);
      }
    }
    if (!source.nodes.isEmpty() && source.outboundsJson && count == source.nodes.size()) {
      records.insert(source.id, CatalogCount{count, *source.outboundsJson});
    } else {
      // Nodes and outbounds are cleared together, as one is of no use without the other: 5 nodes
      // with a count of 4 lose both. The subscription itself stays, so a refresh can fill it
      // again.
      list[i] = source.copyWith({.nodes = NodeList{}, .outboundsJson = std::nullopt});
      ++damaged;
    }
  }
  m_catalogCounts = std::move(records);

  // An earlier subscription keeps its tags; a later one gives way on every collision.
  TagTally tags;
  for (SubscriptionSource& source : list) {
    NodeList nodes = tags.retag(source.nodes);
    // A list that came back shared had no collisions, so the source is left untouched. The tags
    // are added only after this, so the next subscription is compared with the final ones.
    if (!nodes.isSharedWith(source.nodes)) source = source.copyWith({.nodes = std::move(nodes)});
    tags.add(source.nodes);
  }
  ++m_tagsVersion;

  m_sources = std::move(list);
  // A stored selection replaces one made during loading; without one, the current selection
  // stands.
  if (result.state.selectedTag) m_selectedTag = result.state.selectedTag;
  recompose();
  // Unlike a removal, loading replaces a selection that no longer exists with a fallback node. It
  // stays empty if nothing was selected before.
  if (m_selectedTag && !m_merged.containsTag(*m_selectedTag)) m_selectedTag = fallbackSelection();

  if (damaged > 0) {
    m_log.warn(kLoadLogTag, QStringLiteral("部分订阅的线路数据损坏，已清空，更新订阅即可恢复。（%1 份）").arg(damaged));
  }
  m_log.info(kLoadLogTag, QStringLiteral("读盘：%1 份订阅，合并 %2 条线路").arg(m_sources.size()).arg(m_merged.nodes.size()));
  commit();
  if (addedMeanwhile > 0) {
    m_log.info(kLoadLogTag, QStringLiteral("读盘期间新加的 %1 份订阅已合并").arg(addedMeanwhile));
    // Rides on the write that starts when loading ends.
    persist();
  }
  // A state file that could not be read is reported through these two flags, not as an exception,
  // and loading still ends with a usable list.
  co_return SubscriptionLoadReport{result.status == StateLoadStatus::unreadable,
                                   result.status == StateLoadStatus::unavailable};
}

}  // namespace vantor
