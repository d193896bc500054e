#include "core/engine/engine_subscription_commands.h"

#include <exception>
#include <utility>

#include "base/async/run_heavy.h"
#include "core/contracts/connection_service.h"
#include "core/contracts/latency_service.h"
#include "core/contracts/subscription_repository.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/engine/engine_config_host.h"
#include "core/model/vantor_failure.h"
#include "core/selection/default_selection_policy.h"

namespace vantor {

namespace {

const QString kSubscriptionCommandsTag = QStringLiteral("engine");

// What fingerprinting a merged node costs, in the units runHeavy weighs work
// by: about what reading 256 bytes of text costs. A thousand nodes and more
// are fingerprinted on a worker.
constexpr qint64 kFingerprintCost = 256;

// What picking among a node costs, in the same units: its region is resolved
// from its tag and its name (10,000 nodes took 15-20 ms on the loop). A
// thousand nodes and more are picked among on a worker.
constexpr qint64 kPickCost = 256;

struct RemovedNodes {
  SubscriptionsSnapshot snapshot;
  QString id;
};

}  // namespace

EngineSubscriptionCommands::EngineSubscriptionCommands(SubscriptionRepository& repository,
                                                       ConnectionService& connection, LatencyService& latency,
                                                       const DefaultSelectionPolicy& selection, DiagnosticLog& log,
                                                       EngineSubscriptionPorts ports)
    : m_repository(repository),
      m_connection(connection),
      m_latency(latency),
      m_selection(selection),
      m_log(log),
      m_ports(std::move(ports)) {}

QString EngineSubscriptionCommands::addSubscription(QString name, QString url) {
  const QString id = m_repository.add(std::move(name), std::move(url)).value;
  refreshQuietly(id);
  return id;
}

void EngineSubscriptionCommands::editSubscription(QString id, QString name, QString url) {
  if (m_removingIds.contains(id)) {
    throw VantorFailure(FailureCode::subscriptionRemoved, QStringLiteral("这份订阅已被移除"));
  }
  const SubscriptionEditOutcome outcome = m_repository.edit(id, std::move(name), std::move(url)).value;
  if (!outcome.urlChanged) return;
  m_latency.clearResults();
  refreshQuietly(id);
}

QCoro::Task<void> EngineSubscriptionCommands::refreshQuietly(QString id) {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_repository.refresh(id);
  } catch (...) {
    // The repository reports refresh failures in its snapshot; only a lost write lands here.
    if (life.expired()) co_return;
    m_log.warn(kSubscriptionCommandsTag, QStringLiteral("refresh subscription failed: ") +
                                             failureText(std::current_exception()));
  }
}

QCoro::Task<void> EngineSubscriptionCommands::refreshSubscription(QString id) {
  if (m_removingIds.contains(id)) co_return;
  co_await m_repository.refresh(id);
}

void EngineSubscriptionCommands::setUpdateFrequency(QString id, int hours) {
  m_repository.setFrequency(std::move(id), hours);
}

void EngineSubscriptionCommands::setAutoUpdate(QString id, bool on) { m_repository.setAutoUpdate(std::move(id), on); }

void EngineSubscriptionCommands::removeSubscription(QString id) {
  const SubscriptionsSnapshot& snapshot = m_repository.snapshot();
  if (!snapshot.sourceById(id)) return;
  if (m_removingIds.contains(id)) return;
  m_removingIds.insert(id);

  const auto holds = [&](const std::optional<QString>& tag) {
    if (!tag) return false;
    const std::optional<SubscriptionSource> holder = snapshot.sourceOfTag(*tag);
    return holder && holder->id == id;
  };
  const bool heldSelection = holds(m_ports.shownSelectedTag());
  const bool heldTarget = holds(snapshot.connectionTarget());
  qsizetype remaining = 0;
  for (const SubscriptionSource& source : snapshot.sources) {
    if (!m_removingIds.contains(source.id)) ++remaining;
  }
  if (heldSelection || heldTarget || remaining == 0) ++m_removalGeneration;
  if (heldSelection) {
    const AppPreferences prefs = m_ports.prefs();
    if (!prefs.automaticSelection) m_ports.setPrefs(prefs.withAutomaticSelection(true));
  }
  finishRemoval(id, heldSelection, heldSelection || heldTarget);
  // Dropped by the repository already (nothing to stop first), which published the
  // state without it: one publish in the tap, not two. Otherwise it is hidden now.
  if (m_repository.snapshot().sourceById(id)) m_ports.publish();
}

QCoro::Task<void> EngineSubscriptionCommands::finishRemoval(QString id, bool heldSelection, bool heldAny) {
  const LifetimeToken life = m_lifetime.token();
  // The nodes as the tap found them; their fingerprints are taken later, on a worker.
  SubscriptionsSnapshot atTap = m_repository.snapshot();
  std::exception_ptr failure;
  try {
    QCoro::Task<void> cleanUp = cleanUpAfterRemoval(id, heldSelection, heldAny, std::move(atTap));
    co_await std::move(cleanUp);
  } catch (...) {
    failure = std::current_exception();
  }
  if (life.expired()) co_return;
  if (failure) m_log.error(kSubscriptionCommandsTag, QStringLiteral("remove subscription failed: ") + failureText(failure));
  m_removingIds.remove(id);
  m_ports.publish();
}

QCoro::Task<void> EngineSubscriptionCommands::cleanUpAfterRemoval(QString id, bool heldSelection, bool heldAny,
                                                                  SubscriptionsSnapshot atTap) {
  const LifetimeToken life = m_lifetime.token();
  const ConnectionLayerPhase phase = m_connection.snapshot().phase;
  if (heldSelection && (phase == ConnectionLayerPhase::on || phase == ConnectionLayerPhase::connecting)) {
    co_await m_connection.disconnect(StopReason::removingSubscription);
    if (life.expired()) co_return;
  }

  // The repository drops the subscription from memory before it writes, so
  // a lost write still leaves it gone: the clean-up has to follow.
  try {
    co_await m_repository.remove(id);
  } catch (...) {
    if (life.expired()) co_return;
    m_log.error(kSubscriptionCommandsTag,
                QStringLiteral("remove subscription failed: ") + failureText(std::current_exception()));
  }
  if (life.expired()) co_return;

  // A digest per node: thousands of them would hold the loop for tens of milliseconds.
  const qint64 size = atTap.merged.nodes.size() * kFingerprintCost;
  RemovedNodes removed{std::move(atTap), id};
  QMap<QString, QString> fingerprints =
      co_await runHeavy([](const RemovedNodes& nodes) { return fingerprintsOf(nodes.snapshot, nodes.id); },
                        std::move(removed), size);
  if (life.expired()) co_return;

  m_latency.clearResults();
  co_await m_latency.forgetRemembered(std::move(fingerprints));
  if (life.expired()) co_return;

  // A node chosen meanwhile stands; a pick the list lost meanwhile is made again,
  // the last time on the list as it then is.
  for (int tries = 0; heldSelection && !m_repository.snapshot().selectedTag; ++tries) {
    if (tries == 2) {
      if (const std::optional<QString> pick = m_selection.pick(m_repository.snapshot())) m_repository.select(*pick);
      break;
    }
    SubscriptionsSnapshot remaining = m_repository.snapshot();
    const qint64 cost = DefaultSelectionPolicy::nodesPickReads(remaining) * kPickCost;
    QCoro::Task<std::optional<QString>> picking = runHeavy(
        [policy = m_selection](const SubscriptionsSnapshot& nodes) { return policy.pick(nodes); },
        std::move(remaining), cost);
    const std::optional<QString> pick = co_await std::move(picking);
    if (life.expired()) co_return;
    if (!pick || m_repository.snapshot().selectedTag) break;
    if (m_repository.snapshot().merged.containsTag(*pick)) {
      m_repository.select(*pick);
      break;
    }
  }

  if (!m_ports.forgetRestoreConfig) co_return;
  const SubscriptionsSnapshot& after = m_repository.snapshot();
  if (after.sources.isEmpty()) {
    co_await m_ports.forgetRestoreConfig(QStringLiteral("no subscriptions left"));
  } else if (heldAny && !after.connectionTarget()) {
    co_await m_ports.forgetRestoreConfig(
        QStringLiteral("the removed subscription held the connection target and nothing else is connectable"));
  }
}

QMap<QString, QString> EngineSubscriptionCommands::fingerprintsOf(const SubscriptionsSnapshot& snapshot,
                                                                  const QString& id) {
  QSet<QString> own;
  qsizetype index = 0;
  for (; index < snapshot.sources.size(); ++index) {
    if (snapshot.sources[index].id != id) continue;
    for (const NodeEntry& node : snapshot.sources[index].nodes) own.insert(node.tag);
    break;
  }
  // A tag an earlier subscription also lists belongs to that one.
  for (qsizetype earlier = 0; earlier < index && !own.isEmpty(); ++earlier) {
    for (const NodeEntry& node : snapshot.sources[earlier].nodes) own.remove(node.tag);
  }
  return EngineConfigHost::nodeFingerprints(snapshot.merged.nodes, own);
}

}  // namespace vantor
