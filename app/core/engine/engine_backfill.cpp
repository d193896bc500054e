/*
 * Keeps the set of subscriptions still owed a one-time refresh and lets the scheduler work through
 * it. begin fills the set, needsBackfill answers from it, and scheduledRefresh marks an id as
 * attempted and refreshes it. After each such refresh maybeFinish looks for ids still owed, and
 * once there are none finish drops the set and has the revision stored. An empty m_backfillIds
 * optional means that no backfill is in progress.
 */
#include "core/engine/engine_backfill.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/async/clock.h"
#include "base/async/timeout.h"
#include "core/contracts/subscription_repository.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/storage/state_store.h"
#include "core/subscription/subscription_source_rules.h"

namespace vantor {

namespace {

const QString kBackfillTag = QStringLiteral("engine");

}  // namespace

EngineBackfill::EngineBackfill(SubscriptionRepository& repository, StateStore& store, DiagnosticLog& log, Clock& clock,
                               std::function<QSet<QString>()> removingIds, std::function<QCoro::Task<bool>()> online)
    : m_repository(repository),
      m_store(store),
      m_log(log),
      m_clock(clock),
      m_removingIds(std::move(removingIds)),
      m_online(std::move(online)) {}

QCoro::Task<bool> EngineBackfill::online(TunnelPlatform& platform, Clock& clock) {
  try {
    const std::optional<NetworkSnapshot> network =
        co_await withTimeout(clock, std::chrono::seconds(3), platform.currentNetwork());
    co_return !network || network->kind != NetworkKind::none;
  } catch (...) {
    co_return true;
  }
}

void EngineBackfill::begin(const QList<SubscriptionSource>& sources) {
  QSet<QString> ids;
  for (const SubscriptionSource& source : sources) {
    if (source.autoUpdate) ids.insert(source.id);
  }
  m_backfillIds = ids;
  m_log.info(kBackfillTag, QStringLiteral("metadata backfill: %1 subscription(s)").arg(ids.size()));
  // With nothing owed no refresh would ever lead to maybeFinish, so the revision is written
  // straight away.
  if (ids.isEmpty()) finish();
}

bool EngineBackfill::needsBackfill(const SubscriptionSource& source) const {
  return m_backfillIds && source.autoUpdate && m_backfillIds->contains(source.id) && !m_attempted.contains(source.id);
}

QCoro::Task<void> EngineBackfill::scheduledRefresh(QString id) {
  // Taken before the first suspension. This object may be destroyed while the coroutine waits, so
  // its members are touched again only after the token has been checked.
  const LifetimeToken life = m_lifetime.token();
  if (m_removingIds().contains(id)) co_return;
  const std::optional<SubscriptionSource> source = m_repository.snapshot().sourceById(id);
  if (!source) co_return;
  const bool backfill = needsBackfill(*source);
  // An owed subscription skips the due check; the others are refreshed only when their own
  // schedule says so.
  if (!backfill && !SubscriptionSourceRules::isDueForAutoUpdate(*source, timeFromEpochMs(m_clock.wallMs()))) {
    co_return;
  }
  if (backfill) {
    const bool online = co_await m_online();
    if (life.expired() || !online) co_return;  // offline: tried again on a later pass
    // Marked after the online check, so an offline pass leaves the id owed, and before the
    // refresh, so needsBackfill is already false for it while the refresh runs.
    m_attempted.insert(id);
  }
  try {
    co_await m_repository.refresh(id);
  } catch (...) {
    // A failed refresh still counts as tried.
    if (backfill && !life.expired()) maybeFinish();
    throw;
  }
  if (backfill && !life.expired()) maybeFinish();
}

void EngineBackfill::maybeFinish() {
  if (!m_backfillIds) return;
  const SubscriptionsSnapshot& snapshot = m_repository.snapshot();
  for (const QString& id : std::as_const(*m_backfillIds)) {
    if (m_attempted.contains(id)) continue;
    const std::optional<SubscriptionSource> source = snapshot.sourceById(id);
    // With a and b owed and a attempted, b holds the backfill open while it is listed with
    // automatic refresh on. Once b is deleted or switched off, the loop passes it and the backfill
    // ends.
    if (source && source->autoUpdate) return;
  }
  finish();
}

void EngineBackfill::finish() {
  if (m_finished) return;
  m_finished = true;
  // From here needsBackfill is false for every source, whether or not the write below succeeds.
  m_backfillIds.reset();
  writeRevision();
}

QCoro::Task<void> EngineBackfill::writeRevision() {
  const LifetimeToken life = m_lifetime.token();
  PersistedStateChanges changes;
  // The only field set, so the transform is meant to change the revision and nothing else in the
  // stored state.
  changes.subscriptionFetchRevision = 2;
  std::exception_ptr failure;
  // Named first: g++ 12 destroys a capturing lambda built inside co_await twice.
  StateStore::Transform apply = [changes](const PersistedState& state) { return state.copyWith(changes); };
  try {
    co_await m_store.update(std::move(apply));
  } catch (...) {
    // Kept for later so that the lifetime check comes before m_log is used on either path. A
    // failed write is only logged: m_finished stays set, so this object does not try again.
    failure = std::current_exception();
  }
  if (life.expired()) co_return;
  if (failure) {
    m_log.warn(kBackfillTag, QStringLiteral("metadata backfill: write revision failed: ") + failureText(failure));
  } else {
    m_log.info(kBackfillTag, QStringLiteral("metadata backfill done"));
  }
}

}  // namespace vantor
