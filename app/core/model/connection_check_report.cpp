/*
 * Derives updated reports from existing ones and reduces the rows of a check to a finished flag
 * and one headline. The headline depends only on the phase and rows passed in, and problems
 * outrank whatever the phase would say.
 */
#include "core/model/connection_check_report.h"

namespace vantor {

ConnectionCheckReport ConnectionCheckReport::copyWith(const ConnectionCheckReportChanges& c) const {
  ConnectionCheckReport r = *this;
  if (c.localNetwork) r.localNetwork = *c.localNetwork;
  if (c.subscriptions) r.subscriptions = *c.subscriptions;
  if (c.currentNode) r.currentNode = *c.currentNode;
  if (c.proxy) r.proxy = *c.proxy;
  if (c.pending) r.pending = *c.pending;
  return r;
}

bool ConnectionCheckReport::finished() const {
  if (pending) return false;
  for (const CheckRow& row : rows()) {
    if (row.state == CheckRowState::waiting || row.state == CheckRowState::running) return false;
  }
  return true;
}

QString ConnectionCheckReport::summarize(CheckPhase phase, const QList<CheckRow>& rows) {
  const QString lookHere = QStringLiteral("可以先检查这些地方");
  bool anyProblem = false;
  const CheckRow* best = nullptr;
  for (const CheckRow& row : rows) {
    if (row.state != CheckRowState::failed && row.state != CheckRowState::warning) continue;
    anyProblem = true;
    // A problem without advice still counts in anyProblem, so a lone failed row with no advice
    // gives lookHere, not a phase sentence.
    if (!row.advice || row.advice->isEmpty()) continue;
    // Rows are visited in position order, so only a strictly lower priority wins.
    if (!best || row.priority < best->priority) best = &row;
  }
  if (anyProblem) return best ? *best->advice : lookHere;

  // One skipped row is enough to clear this: three passed and one skipped while connected ends at
  // lookHere. An empty list leaves it true.
  bool allPassed = true;
  for (const CheckRow& row : rows) allPassed = allPassed && row.state == CheckRowState::passed;
  if (allPassed && phase == CheckPhase::connected) return QStringLiteral("当前连接状态正常");
  if (allPassed && (phase == CheckPhase::disconnected || phase == CheckPhase::failed)) {
    return QStringLiteral("没发现问题，可以连接");
  }
  if (phase == CheckPhase::connecting) return QStringLiteral("正在连接，连上后可以再检查一次");
  return lookHere;
}

}  // namespace vantor
