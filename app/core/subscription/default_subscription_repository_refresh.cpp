#include <algorithm>
#include <utility>

#include "base/async/loop.h"
#include "base/async/run_heavy.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/model/enum_text.h"
#include "core/model/vantor_failure.h"
#include "core/selection/default_selection_policy.h"
#include "core/subscription/default_subscription_repository.h"
#include "core/subscription/node_merge.h"
#include "core/subscription/subscription_fetch_ladder.h"
#include "core/subscription/subscription_url.h"

namespace vantor {
namespace {

const QString kRefreshLogTag = QStringLiteral("subscription");
constexpr qint64 kRetagTryCost = 100;
// Choosing the first node to select reads each node's region from its tag and
// its name: weighed as the removal's pick is, so that a thousand nodes and
// more are chosen among on a worker.
constexpr qint64 kChoiceCost = 256;

QString lead(int position) { return QStringLiteral("第 %1 份订阅").arg(position); }

// Takes only what it uses by value: the repository may be gone while it waits.
QCoro::Task<ParsedSubscription> parseInSlot(QCoro::Task<SlotLimit::Slot> turn, SubscriptionParser* parser,
                                            QString text) {
  const SlotLimit::Slot slot = co_await std::move(turn);
  co_return co_await parser->parse(std::move(text));
}

}  // namespace

QCoro::Task<ParsedSubscription> DefaultSubscriptionRepository::SlottedParser::parse(QString text) {
  return parseInSlot(m_slots.acquire(), &m_inner, std::move(text));
}

QCoro::Task<bool> DefaultSubscriptionRepository::refresh(QString id) {
  const auto index = indexOf(id);
  if (!index) co_return false;
  const int position = static_cast<int>(*index) + 1;
  const QString url = m_sources.at(*index).url;
  if (!SubscriptionUrl::isFetchable(url)) {
    m_errors.insert(id, QStringLiteral("请输入有效的 HTTP 或 HTTPS 订阅链接"));
    commit();
    co_return false;
  }

  // Take the subscription over: an older refresh of it is cancelled and loses ownership.
  auto owner = std::make_shared<RefreshOwner>();
  if (auto it = m_cancelTokens.find(id); it != m_cancelTokens.end()) {
    CancelToken older = it.value();
    m_cancelTokens.erase(it);
    older.cancel();
  }
  CancelToken cancel;
  m_cancelTokens.insert(id, cancel);
  std::optional<QString> previousError;
  // Looked up without a write: the published snapshot shares the map.
  if (auto it = m_errors.constFind(id); it != m_errors.cend()) {
    previousError = it.value();
    m_errors.remove(id);
  }
  m_generations.insert(id, owner);
  m_refreshing.insert(id);
  commit();

  const LifetimeToken life = m_lifetime.token();
  std::optional<Installed> installed;
  try {
    installed = co_await refreshBody(id, url, position, cancel, owner, life);
  } catch (const VantorFailure& failure) {
    if (!life.expired()) {
      if (failure.code() == FailureCode::cancelled) {
        // Cancelling a refresh of a failing subscription keeps its old error in view.
        if (owns(id, owner) && previousError && !m_errors.contains(id)) m_errors.insert(id, *previousError);
      } else {
        QString line = lead(position) + QStringLiteral("更新失败：") + enumName(failure.code()) + u'：' +
                       failure.message();
        if (failure.detail()) line += u'（' + *failure.detail() + u'）';
        m_log.warn(kRefreshLogTag, line);
        if (owns(id, owner)) m_errors.insert(id, failure.message());
      }
    }
  } catch (...) {
    if (!life.expired()) {
      m_log.error(kRefreshLogTag, lead(position) + QStringLiteral("更新异常：") + failureKindName(std::current_exception()));
      if (owns(id, owner)) m_errors.insert(id, QStringLiteral("操作没有完成，请稍后重试。"));
    }
  }
  if (life.expired()) co_return false;
  // A refresh that was taken over leaves the new owner's marks alone.
  if (owns(id, owner)) {
    m_generations.remove(id);
    m_refreshing.remove(id);
    m_cancelTokens.remove(id);
    commit();
  }
  if (!installed) co_return false;
  // The install slot is given back once the state is written.
  co_await installed->written;
  co_return true;
}

QCoro::Task<std::optional<DefaultSubscriptionRepository::Installed>> DefaultSubscriptionRepository::refreshBody(
    QString id, QString url, int position, CancelToken cancel, std::shared_ptr<RefreshOwner> owner, LifetimeToken life) {
  const std::function<void()> checkCancelled = [cancel, life] {
    if (life.expired() || cancel.isCancelled()) {
      throw VantorFailure(FailureCode::cancelled, QStringLiteral("订阅更新已取消"));
    }
  };
  const std::function<bool()> current = [this, id, url, owner, life] {
    return !life.expired() && stillCurrent(id, url, owner);
  };
  // Refreshes are mostly started many at once: each download is opened in a
  // turn of its own, so the call that starts them all stays short.
  co_await pacedTurn();
  checkCancelled();
  if (!current()) co_return std::nullopt;
  // Downloads take no slot: a stalled panel holds up no other subscription.
  QCoro::Task<std::optional<FetchAndParseResult>> ladder = SubscriptionFetchLadder::fetchAndParse(
      &m_fetcher, &m_slottedParser, &m_log, url, cancel, checkCancelled, position, current);
  std::optional<FetchAndParseResult> result = co_await std::move(ladder);
  if (!result) co_return std::nullopt;
  checkCancelled();
  if (!current()) co_return std::nullopt;

  QCoro::Task<SlotLimit::Slot> turn = m_installSlots.acquire();
  SlotLimit::Slot slot = co_await std::move(turn);
  checkCancelled();
  if (!current()) co_return std::nullopt;
  // Results are counted and installed one at a time, each step in a pass of
  // the event loop of its own: many refreshes that end together then never
  // hold the loop for long.
  // Runs once: hands its result over instead of sharing it.
  std::function<QCoro::Task<std::optional<PendingWrite>>()> install =
      [this, id, parsed = std::move(result->parsed), fetched = std::move(result->fetched), checkCancelled,
       current]() mutable {
        checkCancelled();  // before `this` is used: the repository may be gone by its turn
        return installInTurn(id, std::move(parsed), std::move(fetched), checkCancelled, current);
      };
  QCoro::Task<std::optional<PendingWrite>> installing =
      m_installs.enqueue<std::optional<PendingWrite>>(std::move(install));
  std::optional<PendingWrite> written = co_await std::move(installing);
  if (!written) co_return std::nullopt;
  co_return Installed{*written, std::move(slot)};
}

QCoro::Task<std::optional<PendingWrite>> DefaultSubscriptionRepository::installInTurn(
    QString id, ParsedSubscription parsed, FetchedSubscription fetched, std::function<void()> checkCancelled,
    std::function<bool()> current) {
  checkCancelled();
  if (!current()) co_return std::nullopt;
  const std::optional<qsizetype> count = co_await catalogCountAsync(parsed.outboundsJson);
  checkCancelled();
  if (!current()) co_return std::nullopt;
  PreparedInstall prepared = co_await prepareInstallAsync(id, parsed.nodes);
  checkCancelled();
  if (!current()) co_return std::nullopt;
  std::optional<PendingWrite> written = apply(id, parsed, fetched, count, prepared);
  // The parsed entries were built on a worker and are held nowhere else now:
  // their many small frees go back to one.
  releaseOffLoop(std::make_pair(std::move(parsed), std::move(prepared)));
  co_return written;
}

DefaultSubscriptionRepository::PreparedInstall DefaultSubscriptionRepository::prepareInstall(PreparedInstall inputs) {
  // The tally lives only here: kept beside the nodes it would take as much
  // memory as their tags.
  TagTally others;
  for (const NodeList& nodes : inputs.others) others.add(nodes);
  // Packed here, off the loop: the list is kept for as long as the subscription is.
  inputs.nodes = others.retag(NodeList(inputs.parsedNodes));
  inputs.connectable = std::count_if(inputs.parsedNodes.cbegin(), inputs.parsedNodes.cend(),
                                     [](const NodeEntry& node) { return !node.informational(); });
  if (inputs.chooser) inputs.choice = DefaultSelectionPolicy(*inputs.chooser).groupDefault(inputs.nodes);
  // The loop may change those lists next: it need not copy them because these still share them.
  inputs.others.clear();
  return inputs;
}

QList<NodeList> DefaultSubscriptionRepository::nodesBesides(const QString& id) const {
  QList<NodeList> out;
  out.reserve(m_sources.size());
  for (const SubscriptionSource& source : m_sources) {
    if (source.id != id && !source.nodes.isEmpty()) out.append(source.nodes);
  }
  return out;
}

QCoro::Task<DefaultSubscriptionRepository::PreparedInstall> DefaultSubscriptionRepository::prepareInstallAsync(
    QString id, QList<NodeEntry> parsedNodes) {
  PreparedInstall inputs;
  inputs.others = nodesBesides(id);
  inputs.tagsVersion = m_tagsVersion;
  // Each other node's tag is counted once; each new node may try a numbered
  // variant of its name per subscription that holds it. A count or a try
  // (building the variant, three set lookups) costs about as much as reading
  // a hundred characters of text.
  qint64 otherNodes = 0;
  for (const NodeList& nodes : inputs.others) otherNodes += nodes.size();
  qint64 size = (otherNodes + parsedNodes.size() * (m_sources.size() + 1)) * kRetagTryCost;
  if (!m_selectedTag) {
    inputs.chooser = m_nodeSelector;
    size += parsedNodes.size() * kChoiceCost;
  }
  inputs.parsedNodes = std::move(parsedNodes);
  co_return co_await runHeavy(&DefaultSubscriptionRepository::prepareInstall, std::move(inputs), size);
}

bool DefaultSubscriptionRepository::owns(const QString& id, const std::shared_ptr<RefreshOwner>& owner) const {
  const auto it = m_generations.constFind(id);
  return it != m_generations.cend() && it.value() == owner;
}

bool DefaultSubscriptionRepository::stillCurrent(const QString& id, const QString& url,
                                                 const std::shared_ptr<RefreshOwner>& owner) const {
  if (!owns(id, owner)) return false;
  const auto index = indexOf(id);
  return index && m_sources[*index].url == url;
}

std::optional<PendingWrite> DefaultSubscriptionRepository::apply(const QString& id, const ParsedSubscription& parsed,
                                                                 const FetchedSubscription& fetched,
                                                                 std::optional<qsizetype> count,
                                                                 const PreparedInstall& prepared) {
  const auto index = indexOf(id);
  if (!index) return std::nullopt;
  // The refreshed subscription yields to every other one's current tags:
  // worked out beforehand unless another subscription changed meanwhile.
  const bool preparedHolds = prepared.parsedNodes.constData() == parsed.nodes.constData() &&
                             prepared.parsedNodes.size() == parsed.nodes.size() && prepared.tagsVersion == m_tagsVersion;
  const TimePoint now = timeFromEpochMs(m_clock.wallMs());
  SubscriptionSourceChanges changes;
  // Retagging keeps the names, so the count of connectable nodes holds either way.
  qsizetype connectable = prepared.connectable;
  if (preparedHolds) {
    changes.nodes = prepared.nodes;
  } else {
    TagTally others;
    for (const NodeList& nodes : nodesBesides(id)) others.add(nodes);
    changes.nodes = others.retag(parsed.nodes);
    connectable = std::count_if(parsed.nodes.cbegin(), parsed.nodes.cend(),
                                [](const NodeEntry& node) { return !node.informational(); });
  }
  ++m_tagsVersion;
  changes.outboundsJson = parsed.outboundsJson;
  changes.userInfo = fetched.userInfo;
  changes.userInfoFetchedAt = fetched.userInfo ? FieldUpdate<TimePoint>(now) : FieldUpdate<TimePoint>::clear();
  changes.profile = fetched.profile;
  changes.statusInfo = fetched.statusInfo;
  changes.lastRefreshedAt = now;
  const SubscriptionSource updated = m_sources.at(*index).copyWith(changes);
  replace(*index, updated);
  m_catalogCounts.insert(id, CatalogCount{count, parsed.outboundsJson});
  recompose();

  if (!m_selectedTag) {
    // Made with the nodes, unless they were retagged here since.
    const std::optional<QString> choice =
        preparedHolds && prepared.chooser ? prepared.choice : DefaultSelectionPolicy(m_nodeSelector).groupDefault(updated.nodes);
    if (choice && m_merged.containsTag(*choice)) m_selectedTag = choice;
    if (!m_selectedTag) m_selectedTag = fallbackSelection();
  } else if (!m_merged.containsTag(*m_selectedTag)) {
    m_selectedTag = fallbackSelection();
  }

  const QString head = lead(static_cast<int>(*index) + 1);
  for (const QString& notice : parsed.notices) m_log.info(kRefreshLogTag, head + u'：' + notice);
  for (const QString& warning : parsed.warnings) m_log.info(kRefreshLogTag, head + QStringLiteral("导入告警：") + warning);
  m_log.info(kRefreshLogTag, head + QStringLiteral("更新成功：%1 条线路（%2 条可连）")
                              .arg(updated.nodes.size())
                              .arg(connectable) +
                       (isComplete(updated) ? QString() : QStringLiteral("，线路与出站对不上，暂不交给内核")));
  commit();
  return persist();
}

}  // namespace vantor
