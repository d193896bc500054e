/*
 * Assembles what the connection check needs to know about subscriptions and nodes. context() reads
 * the snapshot once, so that both fact sets describe the same state, and adds callbacks that read
 * a newer snapshot, probe a URL or examine one node's outbound. subscription() picks the one
 * subscription the check is about, line() lists the usable nodes with their owners, and
 * timeSensitive() has a stored outbound list parsed through runHeavy.
 */
#include "core/engine/connection_check_facts.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include "base/async/run_heavy.h"
#include "core/model/outbound_catalog.h"
#include "core/runtime/connection_check_rules.h"
#include "core/selection/default_region_resolver.h"
#include "core/subscription/subscription_source_rules.h"

namespace vantor {

namespace {

bool holdsTag(const SubscriptionSource& source, const QString& tag) {
  for (const NodeEntry& node : source.nodes) {
    if (node.tag == tag) return true;
  }
  return false;
}

// index is the node's place in its source's node list. It is used on the catalog entries, so both
// lists must keep the same order.
struct OutboundLookup {
  OutboundsText outboundsJson;
  qsizetype index = 0;
};

std::optional<bool> timeSensitiveAt(const OutboundLookup& lookup) {
  try {
    const QByteArray text = lookup.outboundsJson.toUtf8();
    const nlohmann::ordered_json outbounds =
        OutboundCatalog::parseArray(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    const QList<CatalogEntry> entries = OutboundCatalog::entries(outbounds);
    // Too few entries for the index means the answer cannot be told. The entry's own index then
    // leads to its place in the parsed array, which need not equal lookup.index.
    if (lookup.index >= entries.size()) return std::nullopt;
    return ConnectionCheckRules::isTimeSensitiveOutbound(outbounds[std::size_t(entries[lookup.index].index)]);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

ConnectionCheckContext ConnectionCheckFacts::context(ConnectionSnapshot connection, SubscriptionFetcher& fetcher,
                                                     FlagLookup flagOf, QSet<QString> removingIds,
                                                     std::optional<QString> failureText, TunnelMethod tunnelMethod,
                                                     SnapshotSource snapshot, std::optional<QString> targetTag,
                                                     const Clock& clock) {
  const SubscriptionsSnapshot current = snapshot();
  ConnectionCheckContext out;
  out.connection = std::move(connection);
  out.subscriptionFacts = subscription(current, removingIds, targetTag, timeFromEpochMs(clock.wallMs()));
  out.lineFacts = line(current, flagOf, removingIds, targetTag);
  out.tunnelMethod = tunnelMethod;
  out.failureText = std::move(failureText);
  // The removed ids and the target stay as they were at context(); only snapshot and time are read
  // anew. The clock is held as a pointer, so it is not copied.
  out.refreshSubscriptionFacts = [snapshot, removingIds, targetTag, clock = &clock]() {
    return subscription(snapshot(), removingIds, targetTag, timeFromEpochMs(clock->wallMs()));
  };
  out.probeSubscription = [fetcher = &fetcher](QString url, std::optional<CancelToken> cancel) {
    return fetcher->probe(std::move(url), std::move(cancel));
  };
  out.isTargetTimeSensitive = [snapshot](QString tag) { return timeSensitive(snapshot().sources, std::move(tag)); };
  return out;
}

CheckSubscriptionFacts ConnectionCheckFacts::subscription(const SubscriptionsSnapshot& snapshot,
                                                          const QSet<QString>& removingIds,
                                                          const std::optional<QString>& targetTag, TimePoint now) {
  CheckSubscriptionFacts facts;
  const SubscriptionSource* current = nullptr;
  // No early exit once current is found, because the count needs every source. With A being
  // removed, B and C left and the tag in C, the count is 2 and C is current; if none holds the
  // tag, the next loop falls back to B.
  for (const SubscriptionSource& source : snapshot.sources) {
    if (removingIds.contains(source.id)) continue;
    ++facts.subscriptionCount;
    if (!current && (!targetTag || holdsTag(source, *targetTag))) current = &source;
  }
  if (!current && targetTag) {
    for (const SubscriptionSource& source : snapshot.sources) {
      if (!removingIds.contains(source.id)) {
        current = &source;
        break;
      }
    }
  }
  // Set before the early return, so it is filled even when no subscription is left.
  facts.connectableCount = static_cast<int>(snapshot.merged.connectable().size());
  if (!current) return facts;
  facts.subscriptionId = current->id;
  facts.url = current->url;
  facts.userInfo = current->userInfo;
  facts.userInfoFresh = SubscriptionSourceRules::sourceUserInfoIsFresh(*current, now);
  facts.lastRefreshedAt = current->lastRefreshedAt;
  if (const auto it = snapshot.errors.constFind(current->id); it != snapshot.errors.constEnd()) facts.lastError = *it;
  facts.refreshing = snapshot.refreshing.contains(current->id);
  return facts;
}

CheckLineFacts ConnectionCheckFacts::line(const SubscriptionsSnapshot& snapshot, const FlagLookup& flagOf,
                                          const QSet<QString>& removingIds, const std::optional<QString>& targetTag) {
  // Tag to subscription id. insert() overwrites, so a tag found in two sources belongs to the
  // later one.
  QHash<QString, QString> owner;
  for (const SubscriptionSource& source : snapshot.sources) {
    if (removingIds.contains(source.id)) continue;
    for (const NodeEntry& node : source.nodes) owner.insert(node.tag, source.id);
  }
  const DefaultRegionResolver regions;
  CheckLineFacts facts;
  for (const NodeEntry& node : snapshot.merged.connectable()) {
    const auto it = owner.constFind(node.tag);
    // Nodes held only by a subscription being removed have no owner and drop out here.
    if (it == owner.constEnd()) continue;
    std::optional<QString> region = regions.regionCode(node.tag);
    if (!region) region = regions.regionCode(node.displayName);
    facts.nodes.append(CheckNode{node.tag, flagOf(node.displayName).name, *it, region});
  }
  facts.targetTag = targetTag;
  if (targetTag) {
    // Searches all merged nodes, not just the connectable ones, so a target that cannot be
    // connected still gets its name.
    for (const NodeEntry& node : snapshot.merged.nodes) {
      if (node.tag == *targetTag) {
        facts.targetName = flagOf(node.displayName).name;
        break;
      }
    }
    if (const auto it = owner.constFind(*targetTag); it != owner.constEnd()) facts.targetSubscriptionId = *it;
  }
  return facts;
}

// sources is taken by value: holder points into the coroutine's own copy, which stays valid across
// the co_await.
QCoro::Task<std::optional<bool>> ConnectionCheckFacts::timeSensitive(QList<SubscriptionSource> sources, QString tag) {
  const SubscriptionSource* holder = nullptr;
  for (const SubscriptionSource& source : sources) {
    if (holdsTag(source, tag)) {
      holder = &source;
      break;
    }
  }
  if (!holder || !holder->outboundsJson) co_return std::nullopt;
  qsizetype index = 0;
  while (holder->nodes[index].tag != tag) ++index;  // holdsTag found it
  OutboundLookup lookup{*holder->outboundsJson, index};
  // Read before the lookup is moved into the call.
  const qint64 size = lookup.outboundsJson.size();
  try {
    co_return co_await runHeavy(&timeSensitiveAt, std::move(lookup), size);
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace vantor
