/*
 * Runs node picks, latency tests and connection checks on the services, and reaches preferences
 * and the published state through the ports. A check is known by its serial: runConnectionCheck
 * hands out a stream, its first listener posts startCheck, onReport forwards the checker's reports
 * and endCheck drops the run. m_checkRuns holds the runs that have started and not ended, so a
 * late callback for an ended check finds nothing and does no harm.
 */
#include "core/engine/engine_selection_commands.h"

#include <utility>

#include "base/async/clock.h"
#include "base/async/loop.h"
#include "core/contracts/connection_service.h"
#include "core/contracts/latency_service.h"
#include "core/contracts/subscription_fetcher.h"
#include "core/contracts/subscription_repository.h"
#include "core/engine/connection_check_facts.h"
#include "core/selection/group_auto_selector.h"

namespace vantor {

struct EngineSelectionCommands::CheckRun {
  CancelToken token;
  // Kept by the run, not by its listeners: the stream ends when the run lets go of it.
  CheckReportStream out;
  CheckReportStream reports;  // the checker's
  Subscription listening;
  Subscription cancelWatch;
};

EngineSelectionCommands::EngineSelectionCommands(ConnectionService& connection, SubscriptionRepository& repository,
                                                 LatencyService& latency, ConnectionChecker& checker,
                                                 SubscriptionFetcher& fetcher, const Clock& clock,
                                                 EngineSelectionPorts ports)
    : m_connection(connection),
      m_repository(repository),
      m_latency(latency),
      m_checker(checker),
      m_fetcher(fetcher),
      m_clock(clock),
      m_ports(std::move(ports)) {}

// Expires the tokens before any member is destroyed, so a callback that fires during teardown or
// later stops at its life check.
EngineSelectionCommands::~EngineSelectionCommands() { m_lifetime.end(); }

// Built from the published state, which leaves out subscriptions under removal, so their nodes can
// be neither picked nor retested.
QSet<QString> EngineSelectionCommands::visibleTags() const {
  QSet<QString> tags;
  for (const SubscriptionView& view : m_ports.state().subscriptions) {
    for (const NodeView& node : view.nodes) tags.insert(node.tag);
  }
  return tags;
}

QCoro::Task<void> EngineSelectionCommands::selectNode(QString tag) {
  if (!visibleTags().contains(tag)) co_return;
  const LifetimeToken life = m_lifetime.token();
  const bool taken = co_await m_connection.selectNode(tag, true);
  // A pick the connection service did not take leaves the note, the preferences and the stored
  // selection untouched.
  if (life.expired() || !taken) co_return;
  m_ports.clearEngineNote();
  // Read after the wait, so preference changes made meanwhile are kept when the whole set is
  // written back.
  const AppPreferences prefs = m_ports.prefs();
  if (prefs.automaticSelection) m_ports.setPrefs(prefs.withAutomaticSelection(false));
  m_repository.select(tag);
  m_ports.publish();
}

QCoro::Task<void> EngineSelectionCommands::selectAutomatic(QString subscriptionId) {
  if (m_ports.removingIds().contains(subscriptionId)) co_return;
  const LifetimeToken life = m_lifetime.token();
  const GroupAutoSelectResult result = co_await m_ports.autoSelect(subscriptionId);
  // Any outcome other than applied keeps a manual pick in force, because automatic selection is
  // switched on only below.
  if (life.expired() || result.outcome != GroupAutoSelectOutcome::applied) co_return;
  m_ports.clearEngineNote();
  const AppPreferences prefs = m_ports.prefs();
  if (!prefs.automaticSelection) m_ports.setPrefs(prefs.withAutomaticSelection(true));
  m_ports.publish();
}

QCoro::Task<std::optional<RetestNote>> EngineSelectionCommands::retestNode(QString tag) {
  if (!visibleTags().contains(tag)) co_return RetestNote::noResult;
  co_return co_await m_latency.retestOne(tag, false);
}

QCoro::Task<void> EngineSelectionCommands::testLatency(QString subscriptionId) {
  co_await m_latency.runRound(subscriptionId);
}

CheckReportStream EngineSelectionCommands::runConnectionCheck() {
  if (m_checkToken) m_checkToken->cancel();
  m_latency.cancelRetests();
  CancelToken token;
  m_checkToken = token;
  // The first check gets serial 1, so the initial 0 in m_startedCheck matches no check.
  const quint64 serial = ++m_checkSerial;
  auto out = std::make_shared<Broadcaster<ConnectionCheckReport>>();
  const LifetimeToken life = m_lifetime.token();
  // The check starts with its first listener, whenever that comes, from the loop, so that a listener
  // subscribed right after this call sees every report. The caller may keep only its listener: the
  // stream lives in the posted start until the check starts, then in the run.
  const std::weak_ptr<Broadcaster<ConnectionCheckReport>> weakOut = out;
  out->setOnFirstListener([this, life, serial, token, weakOut] {
    postToLoop([this, life, serial, token, out = weakOut.lock()] {
      if (!life.expired() && out) startCheck(serial, token, out);
    });
  });
  // The last listener leaving stops the probes now, not at the checker's next report.
  out->setOnIdle([this, life, serial] {
    if (life.expired()) return;
    // Before the start and after the end there is no run to find; a listener that leaves before
    // the start is caught by the count in startCheck.
    const auto it = m_checkRuns.constFind(serial);
    if (it != m_checkRuns.cend()) (*it)->token.cancel();
  });
  return out;
}

void EngineSelectionCommands::startCheck(quint64 serial, CancelToken token, CheckReportStream out) {
  // Returns before the serial is marked as started, so a later listener can still get this check
  // going.
  if (out->listenerCount() == 0) return;
  // Skips a check that was replaced, cancelled or already started: if check 3 is posted and check
  // 4 is requested before the loop turns, 3 differs from m_checkSerial and ends here.
  if (serial != m_checkSerial || token.isCancelled() || serial == m_startedCheck) return;

  m_startedCheck = serial;
  m_runningCheck = serial;
  const ConnectionSnapshot connection = m_connection.snapshot();
  std::optional<QString> line =
      connection.phase == ConnectionLayerPhase::on ? connection.runningTag : m_ports.state().selectedTag;
  // Reached when the running tunnel names no tag, or when it is not on and no listed node is
  // selected.
  if (!line) line = m_repository.snapshot().connectionTarget();
  SubscriptionRepository* repository = &m_repository;
  ConnectionCheckContext context = ConnectionCheckFacts::context(
      connection, m_fetcher, m_ports.flagOf, m_ports.removingIds(), m_ports.failureText(),
      m_ports.prefs().tunnelMethod, [repository] { return repository->snapshot(); }, line, m_clock);

  auto run = std::make_shared<CheckRun>();
  run->token = token;
  run->out = std::move(out);
  // Inserted before the checker runs, because onReport looks the run up by serial and would drop a
  // report that arrived during subscribe. The local pointer keeps the run valid even if such a
  // report ends the check at once.
  m_checkRuns.insert(serial, run);
  const LifetimeToken life = m_lifetime.token();
  run->reports = m_checker.run(std::move(context), token);
  run->listening = run->reports->subscribe([this, life, serial](const ConnectionCheckReport& report) {
    if (!life.expired()) onReport(serial, report);
  });
  run->cancelWatch = token.onCancelled([this, life, serial] {
    if (!life.expired()) endCheck(serial);
  });
}

void EngineSelectionCommands::onReport(quint64 serial, const ConnectionCheckReport& report) {
  const auto it = m_checkRuns.constFind(serial);
  if (it == m_checkRuns.cend()) return;
  // Own reference to the stream: a listener may leave or start another check during publish, which
  // can remove the run and invalidate the iterator. After publish only this copy and the serial
  // are used.
  const CheckReportStream out = (*it)->out;
  if ((*it)->token.isCancelled() || out->listenerCount() == 0) {
    endCheck(serial);
    return;
  }
  out->publish(report);
  if (!report.pending || out->listenerCount() == 0) endCheck(serial);
}

// May be called twice for one serial, by the cancel watch and by onReport: the second take yields
// null and nothing is posted.
void EngineSelectionCommands::endCheck(quint64 serial) {
  std::shared_ptr<CheckRun> run = m_checkRuns.take(serial);
  // If check 2 ends after check 3 has started, the mark stays at 3.
  if (m_runningCheck == serial) m_runningCheck.reset();
  // Let go from the loop: this may run inside the checker's own delivery.
  if (run) postToLoop([run] {});
}

// A cancelled run counts as over even while it is still in the table.
bool EngineSelectionCommands::isChecking() const {
  if (!m_runningCheck) return false;
  const auto it = m_checkRuns.constFind(*m_runningCheck);
  return it != m_checkRuns.cend() && !(*it)->token.isCancelled();
}

}  // namespace vantor
