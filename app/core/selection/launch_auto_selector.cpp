/*
 * Picks a node for the coming connection from the subscription that owns the selected tag, after
 * refreshing the connection, calibrating and running a latency round. Preferences and node counts
 * are checked before the first wait; after the waits the code looks again at what may have changed
 * meanwhile. Outcomes go through finish, which logs them, except when the selector itself has
 * gone.
 */
#include "core/selection/launch_auto_selector.h"

namespace vantor {

LaunchAutoSelector::LaunchAutoSelector(LaunchAutoSelectPorts ports, const NodeSelector& selector, DiagnosticLog& log)
    : m_ports(std::move(ports)), m_selector(selector), m_log(log) {}

QCoro::Task<void> LaunchAutoSelector::run() {
  if (m_ports.autoConnect()) co_return finish(LaunchAutoSelectOutcome::skippedAutoConnect);
  if (!m_ports.automaticSelection()) co_return finish(LaunchAutoSelectOutcome::skippedAutomaticOff);
  if (!m_ports.launchPreference()) co_return finish(LaunchAutoSelectOutcome::skippedPreferenceOff);

  const SubscriptionsSnapshot snapshot = m_ports.snapshot();
  std::optional<SubscriptionSource> owner;
  // With no selected tag, or one that no source owns, the first source stands in.
  if (snapshot.selectedTag) owner = snapshot.sourceOfTag(*snapshot.selectedTag);
  if (!owner && !snapshot.sources.isEmpty()) owner = snapshot.sources.first();
  const QList<NodeEntry> group = owner ? owner->connectable() : QList<NodeEntry>{};
  if (group.isEmpty()) co_return finish(LaunchAutoSelectOutcome::skippedNoGroup);
  // Counts the merged list, not the group: one node here and one elsewhere make 2 and go on.
  if (snapshot.merged.connectable().size() < 2) co_return finish(LaunchAutoSelectOutcome::skippedTooFewNodes);

  const LifetimeToken life = m_lifetime.token();
  co_await m_ports.refreshFromSystem();
  // The token is a local, so it can be asked even when this object is gone; no member may be
  // touched before that.
  if (life.expired()) co_return;
  if (!idle()) co_return finish(LaunchAutoSelectOutcome::skippedBusy);

  // Read after the refresh, so only a selection change from here on stops the run.
  const std::optional<QString> before = m_ports.snapshot().selectedTag;
  co_await m_ports.calibrate();
  if (life.expired()) co_return;
  if (!idle()) co_return finish(LaunchAutoSelectOutcome::skippedBusyAfterCalibration);

  co_await m_ports.preconnectRound();
  if (life.expired()) co_return;
  const ConnectionSnapshot connection = m_ports.connection();
  const SubscriptionsSnapshot now = m_ports.snapshot();
  if (connection.phase != ConnectionLayerPhase::off || connection.busy || now.selectedTag != before) {
    co_return finish(LaunchAutoSelectOutcome::notApplied);
  }

  QList<NodeEntry> remaining;
  // Nodes may have been removed during the waits, and a tag that is no longer merged must not be
  // selected.
  for (const NodeEntry& node : group) {
    if (now.merged.containsTag(node.tag)) remaining.append(node);
  }
  const auto tag = m_selector.launchChoose(remaining, m_ports.latencies());
  if (!tag) co_return finish(LaunchAutoSelectOutcome::noEvidence);
  if (tag == now.selectedTag) co_return finish(LaunchAutoSelectOutcome::unchanged, tag);
  m_ports.select(*tag);
  finish(LaunchAutoSelectOutcome::applied, tag);
}

bool LaunchAutoSelector::idle() const {
  const ConnectionSnapshot connection = m_ports.connection();
  return connection.phase == ConnectionLayerPhase::off && !connection.busy && !m_ports.latencyBusy();
}

void LaunchAutoSelector::finish(LaunchAutoSelectOutcome outcome, const std::optional<QString>& tag) {
  QString line = QStringLiteral("启动自动选线：") + enumName(outcome);
  if (tag) line += u' ' + *tag;
  m_log.info(QStringLiteral("launch-select"), line);
}

}  // namespace vantor
