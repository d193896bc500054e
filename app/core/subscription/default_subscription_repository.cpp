/*
 * Carries out the commands that change the subscription list, its order of merging and the
 * selected tag. A command checks its input first, then changes the fields, calls commit() to
 * publish a snapshot and persist() to ask for a write, so listeners see a change before it reaches
 * the disk. The write copies nothing in advance: writeState() reads the fields when the store runs
 * its transform. The merged view is derived from the sources by recompose(), which has to follow a
 * change to the nodes or to the set of sources and precede the check of the selected tag.
 */
#include "core/subscription/default_subscription_repository.h"

#include <utility>

#include "base/async/run_heavy.h"
#include "core/contracts/subscription_fetcher.h"
#include "core/contracts/subscription_parser.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/model/apple_text.h"
#include "core/model/vantor_failure.h"
#include "core/storage/encrypted_file_state_store.h"
#include "core/storage/state_store.h"
#include "core/subscription/node_merge.h"
#include "core/subscription/subscription_source_rules.h"
#include "core/subscription/subscription_url.h"

namespace vantor {
namespace {

const QString kRepositoryLogTag = QStringLiteral("subscription");

// Gives commands that change nothing a write that is already done, so a caller can await the
// result the same way in both cases.
PendingWrite completedWrite() {
  Completer<void> done;
  done.complete();
  return done.result();
}

// A name of nothing but whitespace counts as no name: "  Home " becomes "Home", while "   " gives
// nullopt and leaves the subscription without a custom name.
std::optional<QString> normalizedName(const QString& text) {
  QString trimmed = AppleText::trimWhitespacesAndNewlines(text);
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// An empty `newId` function falls back to the random generator. The writer's callback and the
// error reporter both capture `this`, so the object has to stay at one address; the slotted parser
// likewise keeps a reference to m_installSlots, which is declared, and so built, before it.
DefaultSubscriptionRepository::DefaultSubscriptionRepository(StateStore& store, SubscriptionFetcher& fetcher,
                                                             SubscriptionParser& parser, DiagnosticLog& log,
                                                             const Clock& clock, IdGenerator newId)
    : m_store(store),
      m_fetcher(fetcher),
      m_parser(parser),
      m_log(log),
      m_clock(clock),
      m_newId(newId ? std::move(newId) : IdGenerator(&EncryptedFileStateStore::randomId)),
      m_writer([this](CoalescingWriter::Taken taken) { return writeState(std::move(taken)); }),
      m_slottedParser(parser, m_installSlots) {
  // A listener's failure must not cost the write that follows the publication.
  m_published.stream().setErrorReporter([this](std::exception_ptr failure) {
    m_log.error(kRepositoryLogTag, QStringLiteral("订阅快照监听出错：") + failureKindName(failure));
  });
}

// The lifetime ends before the tokens are cancelled, so that work woken by a cancellation already
// finds the repository gone and leaves its members alone.
DefaultSubscriptionRepository::~DefaultSubscriptionRepository() {
  m_lifetime.end();
  for (CancelToken& token : m_cancelTokens) token.cancel();
}

// ---- publication and the write path ----

void DefaultSubscriptionRepository::commit() {
  m_published.publish(SubscriptionsSnapshot{m_sources, m_merged, m_selectedTag, m_refreshing, m_errors});
}

PendingWrite DefaultSubscriptionRepository::persist() { return m_writer.request(); }

// The lifetime token and `taken` are captured by value because the transform is handed over to the
// store and may run later. Failures are logged here and then rethrown, so that whoever waits for
// the write still learns of them.
QCoro::Task<void> DefaultSubscriptionRepository::writeState(CoalescingWriter::Taken taken) {
  const LifetimeToken life = m_lifetime.token();
  // Reads the fields when the store runs it: the write carries every change made until then.
  StateStore::Transform transform = [this, life, taken](const PersistedState& state) {
    // Nothing is written for a repository that is gone.
    if (life.expired()) throw Abandoned();
    // Called right before the fields are read, with no suspension between: a change asked for up
    // to this point is in the state returned below, and a later one needs another write.
    taken();
    return state.copyWith({.subscriptions = m_sources, .selectedTag = FieldUpdate<QString>(m_selectedTag)});
  };
  try {
    co_await m_store.update(std::move(transform));
  } catch (...) {
    // The log is reached through the repository, so it is used only while the repository still
    // exists.
    if (!life.expired()) m_log.error(kRepositoryLogTag, QStringLiteral("订阅落盘失败：") + failureKindName(std::current_exception()));
    throw;
  }
}

// Works on a copy of the list, so a snapshot published earlier keeps its old entry. The index must
// be valid, and the caller still has to commit and persist.
void DefaultSubscriptionRepository::replace(qsizetype index, const SubscriptionSource& source) {
  QList<SubscriptionSource> list = m_sources;
  list[index] = source;
  m_sources = std::move(list);
}

// Drops everything tied to a running refresh, including the ownership record, so a result that
// arrives despite the cancellation no longer has an owner to match. It does not publish; callers
// do that once their own changes are in place.
void DefaultSubscriptionRepository::forgetRefresh(const QString& id) {
  m_generations.remove(id);
  if (auto it = m_cancelTokens.find(id); it != m_cancelTokens.end()) {
    // The token is copied out because erasing the entry destroys the stored one. By the time
    // cancel() runs, the map no longer holds it.
    CancelToken token = it.value();
    m_cancelTokens.erase(it);
    token.cancel();
  }
  m_refreshing.remove(id);
  m_errors.remove(id);
}

std::optional<qsizetype> DefaultSubscriptionRepository::indexOf(const QString& id) const {
  for (qsizetype i = 0; i < m_sources.size(); ++i) {
    if (m_sources[i].id == id) return i;
  }
  return std::nullopt;
}

// The one-based place in the list, or 0 for an unknown id: index 2 gives 3.
int DefaultSubscriptionRepository::positionOf(const QString& id) const {
  const auto index = indexOf(id);
  return index ? static_cast<int>(*index) + 1 : 0;
}

// ---- commands ----

Committed<QString> DefaultSubscriptionRepository::add(QString name, QString url) {
  const QString valid = SubscriptionUrl::validate(url);
  for (const SubscriptionSource& source : std::as_const(m_sources)) {
    if (source.url == valid) throw VantorFailure(FailureCode::duplicateSubscription, QStringLiteral("这份订阅已经添加"));
  }
  SubscriptionSource source;
  source.id = m_newId();
  source.url = valid;
  source.customName = normalizedName(name);
  if (source.customName) source.customNameSource = CustomNameSource::added;
  QList<SubscriptionSource> list = m_sources;
  list.append(source);
  m_sources = std::move(list);
  m_log.info(kRepositoryLogTag, QStringLiteral("添加第 %1 份订阅").arg(m_sources.size()));
  commit();
  return {source.id, persist()};
}

// Both throws come before the first change, so a rejected edit has no effect. The subscription
// itself is left out of the duplicate check, which lets a name be edited while the address stays.
Committed<SubscriptionEditOutcome> DefaultSubscriptionRepository::edit(QString id, QString name, QString url) {
  const QString valid = SubscriptionUrl::validate(url);
  const QString trimmedName = AppleText::trimWhitespacesAndNewlines(name);
  const auto index = indexOf(id);
  if (!index) throw VantorFailure(FailureCode::subscriptionRemoved, QStringLiteral("这份订阅已被移除"));
  for (const SubscriptionSource& other : std::as_const(m_sources)) {
    if (other.id != id && other.url == valid) {
      throw VantorFailure(FailureCode::duplicateSubscription, QStringLiteral("这份订阅链接已经添加"));
    }
  }
  const SubscriptionSource& current = m_sources.at(*index);
  SubscriptionSourceChanges changes;
  // An empty name removes the custom one. A name equal to the one on display changes nothing, so
  // saving the form untouched does not turn a derived name into a custom one; only a different
  // name is stored and marked as edited.
  if (trimmedName.isEmpty()) {
    changes.customName = std::nullopt;
    changes.customNameSource = std::nullopt;
  } else if (trimmedName != SubscriptionSourceRules::displayName(current)) {
    changes.customName = trimmedName;
    changes.customNameSource = CustomNameSource::edited;
  }
  const bool urlChanged = valid != current.url;
  // What was learned from the old address is cleared, but nodes and outbounds are not among the
  // changes: the old ones stay in the merged view until a refresh replaces them.
  if (urlChanged) {
    changes.url = valid;
    changes.userInfo = std::nullopt;
    changes.userInfoFetchedAt = std::nullopt;
    changes.profile = std::nullopt;
    changes.statusInfo = std::nullopt;
    changes.lastRefreshedAt = std::nullopt;
    // A refresh still running for the old address must install nothing.
    forgetRefresh(id);
  }
  replace(*index, current.copyWith(changes));
  m_log.info(kRepositoryLogTag, QStringLiteral("编辑第 %1 份订阅").arg(*index + 1) +
                       (urlChanged ? QStringLiteral("（地址已更换）") : QString()));
  commit();
  return {SubscriptionEditOutcome{urlChanged}, persist()};
}

// An unknown id is a quiet no-op. The removal is published before the first wait; the task itself
// finishes only with the write and passes on its failure.
QCoro::Task<void> DefaultSubscriptionRepository::remove(QString id) {
  const auto index = indexOf(id);
  if (!index) co_return;
  QList<SubscriptionSource> list = m_sources;
  ++m_tagsVersion;
  list.removeAt(*index);
  m_sources = std::move(list);
  forgetRefresh(id);
  m_catalogCounts.remove(id);
  recompose();
  // A selection that went with the removed nodes is cleared, not moved to another node. This must
  // come after recompose(), or the tag would still be found in the old merged view.
  if (m_selectedTag && !m_merged.containsTag(*m_selectedTag)) m_selectedTag.reset();
  m_log.info(kRepositoryLogTag, QStringLiteral("移除第 %1 份订阅，剩 %2 份").arg(*index + 1).arg(m_sources.size()));
  commit();
  const PendingWrite written = persist();
  co_await written;
}

// A tag outside the merged view is logged and ignored, which keeps the selection pointing at a
// node that exists.
PendingWrite DefaultSubscriptionRepository::select(QString tag) {
  if (m_selectedTag == tag) return completedWrite();
  if (!m_merged.containsTag(tag)) {
    m_log.warn(kRepositoryLogTag, QStringLiteral("选中项「") + tag + QStringLiteral("」不在当前线路里，忽略"));
    return completedWrite();
  }
  m_selectedTag = tag;
  commit();
  return persist();
}

PendingWrite DefaultSubscriptionRepository::setFrequency(QString id, int hours) {
  // Only these four intervals are accepted; a value such as 8 leaves the setting unchanged and
  // reports a finished write.
  if (hours != 6 && hours != 12 && hours != 24 && hours != 48) return completedWrite();
  const auto index = indexOf(id);
  if (!index || m_sources.at(*index).frequencyHours == hours) return completedWrite();
  replace(*index, m_sources.at(*index).copyWith({.frequencyHours = hours}));
  commit();
  return persist();
}

PendingWrite DefaultSubscriptionRepository::setAutoUpdate(QString id, bool on) {
  const auto index = indexOf(id);
  if (!index || m_sources.at(*index).autoUpdate == on) return completedWrite();
  replace(*index, m_sources.at(*index).copyWith({.autoUpdate = on}));
  commit();
  return persist();
}

// ---- the merged view ----

bool DefaultSubscriptionRepository::isComplete(const SubscriptionSource& source) {
  if (source.nodes.isEmpty() || !source.outboundsJson) return false;
  auto it = m_catalogCounts.find(source.id);
  if (it == m_catalogCounts.end() || it->json != *source.outboundsJson) {
    it = m_catalogCounts.insert(source.id, CatalogCount{NodeMerge::catalogCount(*source.outboundsJson),
                                                        *source.outboundsJson});
  }
  return it->count == source.nodes.size();
}

void DefaultSubscriptionRepository::recompose() {
  // The subscriptions' own lists and texts, shared: a merge costs one step per
  // subscription, whatever their size.
  QList<NodeList> parts;
  // Filled in step with `parts`, so the nodes and the outbounds follow the same order of
  // subscriptions. Incomplete ones are left out of both.
  QList<OutboundsText> texts;
  for (const SubscriptionSource& source : std::as_const(m_sources)) {
    if (!isComplete(source)) continue;
    parts.append(source.nodes);
    texts.append(*source.outboundsJson);
  }
  if (parts.isEmpty()) {
    m_merged = MergedNodes::empty();
    return;
  }
  m_merged = MergedNodes{NodeList::join(parts), OutboundsText::join(texts)};
}

// Prefers the first node that can be connected to: with two informational entries ahead of node A,
// the choice is A. If all are informational the first is taken, and an empty view gives nullopt.
std::optional<QString> DefaultSubscriptionRepository::fallbackSelection() const {
  for (const NodeEntry& node : m_merged.nodes) {
    if (!node.informational()) return node.tag;
  }
  if (!m_merged.nodes.isEmpty()) return m_merged.nodes.first().tag;
  return std::nullopt;
}

QCoro::Task<std::optional<qsizetype>> DefaultSubscriptionRepository::catalogCountAsync(OutboundsText text) {
  if (text.isEmpty()) co_return std::nullopt;
  // Counting reads the outbounds as JSON: a character costs about as much as
  // reading eight of plain text (500 nodes' outbounds take most of a
  // millisecond), so a provider's list is counted off the loop.
  constexpr qint64 kCountCostPerCharacter = 8;
  // Worked out before the text is moved into the call below. A text of 1,000 characters is
  // announced as 8,000.
  const qint64 size = text.size() * kCountCostPerCharacter;
  co_return co_await runHeavy(&NodeMerge::catalogCount, std::move(text), size);
}

}  // namespace vantor
