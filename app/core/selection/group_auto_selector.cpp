/*
 * Selects a node within one subscription and switches to it, running a latency test first only
 * when no candidate has a usable result. Ports supply the state and carry out the effects, and run
 * reads them again after the test because things may change while it is suspended. Each exit
 * passes through finish, which logs the outcome.
 */
#include "core/selection/group_auto_selector.h"

namespace vantor {

GroupAutoSelector::GroupAutoSelector(GroupAutoSelectPorts ports, const NodeSelector& selector, DiagnosticLog& log)
    : m_ports(std::move(ports)), m_selector(selector), m_log(log) {}

QCoro::Task<GroupAutoSelectResult> GroupAutoSelector::run(QString subscriptionId) {
  const SubscriptionsSnapshot snapshot = m_ports.snapshot();
  const auto source = snapshot.sourceById(subscriptionId);
  if (!source) co_return finish({GroupAutoSelectOutcome::noSource});
  const QList<NodeEntry> candidates = source->connectable();
  if (candidates.isEmpty()) co_return finish({GroupAutoSelectOutcome::noCandidates});

  // Remembered before the test so that a selection made meanwhile can be noticed and left alone.
  const std::optional<QString> before = snapshot.selectedTag;
  const QMap<QString, int> latencies = m_ports.latencies();
  const QSet<QString> backgroundOnly = m_ports.backgroundOnly();
  bool untested = true;
  for (const NodeEntry& node : candidates) {
    // Latencies marked background-only do not count, so a group that has no others is tested
    // again; one usable result is enough to skip the test.
    if (latencies.contains(node.tag) && !backgroundOnly.contains(node.tag)) {
      untested = false;
      break;
    }
  }
  if (untested) {
    co_await m_ports.testGroup(subscriptionId);
    if (m_ports.snapshot().selectedTag != before) co_return finish({GroupAutoSelectOutcome::userChangedSelection});
  }

  // Latencies are read afresh to take in the test's results, while the candidates still come from
  // the first snapshot.
  const auto choice = m_selector.decide(candidates, m_ports.latencies());
  if (!choice) co_return finish({GroupAutoSelectOutcome::allUnreachable});

  if (m_ports.snapshot().selectedTag != choice->tag) {
    // The selection is applied only after the switch succeeds, so a rejected one leaves it as it
    // was. If the choice is already selected, both steps are skipped and the outcome is still
    // `applied`.
    const bool switched = co_await m_ports.switchTo(choice->tag);
    if (!switched) co_return finish({GroupAutoSelectOutcome::switchRejected, choice->tag, choice});
    m_ports.applySelection(choice->tag);
  }
  co_return finish({GroupAutoSelectOutcome::applied, choice->tag, choice});
}

GroupAutoSelectResult GroupAutoSelector::finish(GroupAutoSelectResult result) {
  QString line = QStringLiteral("分组自动选择：") + enumName(result.outcome);
  if (result.selection) {
    const AutoSelection& s = *result.selection;
    line += u' ' + s.tag + QStringLiteral("（") + enumName(s.reason);
    if (s.region) line += u' ' + *s.region;
    if (s.ms) line += u' ' + QString::number(*s.ms) + QStringLiteral("ms");
    line += QStringLiteral("）");
  }
  m_log.info(QStringLiteral("auto-select"), line);
  return result;
}

}  // namespace vantor
