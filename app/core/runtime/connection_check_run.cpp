/*
 * Runs one connection check as four concurrent slots and streams the growing report to its
 * listener. start ties stream, cancel token and run together and posts work, which arms the global
 * limit and launches one coroutine per slot. The slots share the local network outcome through
 * m_local and hand their rows to settle; once the last one has settled, the run either makes one
 * extra subscription probe or finishes. Steps can resume after the run has ended, so code behind a
 * co_await has to test stopped() before it uses services or results.
 */
#include "core/runtime/connection_check_run.h"

#include <utility>

#include "base/async/complete_from.h"
#include "base/async/loop.h"
#include "base/async/unawaited.h"
#include "core/contracts/clock_calibrator.h"
#include "core/contracts/http_transport.h"
#include "core/contracts/latency_service.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"

namespace vantor {

namespace {

using namespace std::chrono_literals;

const QString kCheckTag = QStringLiteral("conncheck");

// The outer limit of the whole run. The slot budgets below are shorter, so a slow slot normally
// gets to report its own result before this limit fills in what is still open.
constexpr auto kGlobalLimit = 45s;
constexpr auto kLocalBudget = 9s;
constexpr auto kNetworkQuery = 3s;
constexpr auto kSubscriptionBudget = 16s;
// Shorter than the 16s subscription budget, which keeps running during this wait: a refresh that
// uses up the full 15s leaves a following probe about 1s.
constexpr auto kRefreshWait = 15s;
constexpr auto kRefreshPoll = 500ms;
// Leaves room for the single-line test and the sensitivity lookup after it: 30 + 3 = 33s.
constexpr auto kLineBudgetConnected = 35s;
// Before connecting, the local network and the calibration overlap at up to 9s each, and the
// candidate probe is then given 30s: 9 + 30 = 39s fits.
constexpr auto kLineBudgetDisconnected = 40s;
constexpr auto kCalibration = 9s;
constexpr auto kCandidateProbe = 30s;
constexpr auto kSingleLineTest = 30s;
constexpr auto kAllLinesTest = 35s;
constexpr auto kSensitivityLookup = 3s;
constexpr auto kPreflight = 6s;
constexpr auto kAccessLimit = 5s;
constexpr qint64 kAccessBodyBytes = 1024;

// The order for launching slots, closing open rows and listing codes in the summary. m_settled is
// indexed by the enum value instead, so it does not depend on this order.
constexpr std::array<CheckSlot, 4> kSlotOrder{CheckSlot::localNetwork, CheckSlot::subscriptions, CheckSlot::currentNode,
                                              CheckSlot::proxy};

CheckRow runningPlaceholder() {
  CheckRow r;
  r.state = CheckRowState::running;
  r.detail = QStringLiteral("检查中…");
  return r;
}

// While the tunnel is changing state, the subscription, line and proxy slots settle without
// measuring, and the local network slot leaves out the physical probe.
bool isBusyPhase(CheckPhase phase) { return phase == CheckPhase::connecting || phase == CheckPhase::disconnecting; }

// Starts a platform cancel call without waiting; its failure does not matter.
QCoro::Task<std::optional<bool>> askSensitivity(std::function<QCoro::Task<std::optional<bool>>(QString)> ask,
                                                QString tag) {
  // A missing callback and one that throws both come out as "unknown", so the caller needs no
  // error path. The function is taken by value because a coroutine made from a lambda may still
  // read its captures while suspended; the copy in this frame stays alive until the answer is in.
  if (!ask) co_return std::nullopt;
  try {
    QCoro::Task<std::optional<bool>> answer = ask(std::move(tag));
    co_return co_await std::move(answer);
  } catch (...) {
    co_return std::nullopt;
  }
}

// Turns a missing callback into a cancelled failure, so probeSubscription handles both through its
// one catch block. As in askSensitivity, the by-value function keeps its captures alive during the
// fetch.
QCoro::Task<FetchedSubscription> callProbe(
    std::function<QCoro::Task<FetchedSubscription>(QString, std::optional<CancelToken>)> probe, QString url,
    CancelToken token) {
  if (!probe) throw VantorFailure(FailureCode::cancelled, QString());
  QCoro::Task<FetchedSubscription> fetch = probe(std::move(url), std::optional<CancelToken>(token));
  co_return co_await std::move(fetch);
}

// Lets measureConnected tell "this platform has no single-line test", where it falls back to
// testing all lines, from a test that really failed.
bool isUnsupported(const std::exception_ptr& error) {
  return failureKindName(error) == u"UnsupportedOperationException";
}

QString onOff(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// Returns the stream before anything is published: work runs from the loop, which lets the caller
// subscribe first. Until then the posted closure owns the run, and afterwards the Self pointers of
// the slot coroutines do. The stream and token callbacks hold it weakly and so never prolong its
// life.
CheckReportStream ConnectionCheckRun::start(ConnectionCheckServices services, ConnectionCheckContext context,
                                            CancelToken cancel) {
  auto run = std::make_shared<ConnectionCheckRun>(std::move(services), std::move(context));
  const std::weak_ptr<ConnectionCheckRun> weak = run;
  // Dropping the stream is the caller leaving; the run only holds it weakly.
  CheckReportStream stream(new Broadcaster<ConnectionCheckReport>(), [weak](Broadcaster<ConnectionCheckReport>* b) {
    // The run is told through the loop, not from inside the deleter, so its teardown does not run
    // in the middle of the call that dropped the last reference.
    delete b;
    postToLoop([weak] {
      if (auto r = weak.lock()) r->onListenerGone();
    });
  });
  // A stream that goes idle is treated like a dropped one, even if the caller still holds it.
  stream->setOnIdle([weak] {
    postToLoop([weak] {
      if (auto r = weak.lock()) r->onListenerGone();
    });
  });
  run->m_stream = stream;
  run->m_callerWatch = cancel.onCancelled([weak] {
    if (auto r = weak.lock()) r->onCallerCancelled();
  });
  postToLoop([run] { run->work(); });
  return stream;
}

// Capabilities, phase and last failure are read once, and the slots judge by this snapshot even if
// the connection changes during the check. The initializers read the members, not the moved-from
// parameters, so m_services and m_context have to be declared before the members derived from
// them.
ConnectionCheckRun::ConnectionCheckRun(ConnectionCheckServices services, ConnectionCheckContext context)
    : m_services(std::move(services)),
      m_context(std::move(context)),
      m_caps(m_services.platform.capabilities()),
      m_phase(ConnectionCheckRules::checkPhaseOf(m_context.connection)),
      m_lastFailure(ConnectionCheckRules::lastFailureOf(m_context.connection)),
      m_startedAt(m_services.clock.elapsed()),
      m_latestFacts(m_context.subscriptionFacts) {
  const CheckRow running = runningPlaceholder();
  m_report = ConnectionCheckReport{running, running, running, running, m_phase, true};
}

ConnectionCheckRun::~ConnectionCheckRun() = default;

// ---- lifecycle ---------------------------------------------------------------

void ConnectionCheckRun::work() {
  const auto stream = m_stream.lock();
  // With no listener by now, or the owner of the services gone, the run ends before it measures or
  // publishes anything.
  if (!stream || stream->listenerCount() == 0 || m_services.life.expired()) {
    onListenerGone();
    return;
  }
  // Published before the slots start, so the listener first sees four running rows and then
  // watches them change.
  publishReport();
  QString header = QStringLiteral("phase=") + enumName(m_phase) + QStringLiteral(" method=") +
                   enumName(m_context.tunnelMethod);
  if (m_lastFailure) header += QStringLiteral(" lastFailure=") + enumName(*m_lastFailure);
  note(header);
  const std::weak_ptr<ConnectionCheckRun> weak = weak_from_this();
  armTimer(kGlobalLimit, [weak] {
    if (auto r = weak.lock()) r->onGlobalLimit();
  });
  // A task starts at once and runs to its first suspension; dropping the task object does not stop
  // the coroutine, and the shared pointer given to it keeps the run alive. A slot that settles
  // right here cannot end the run early, because maybeFinish waits for all four.
  for (CheckSlot slot : kSlotOrder) {
    QCoro::Task<void> task = guarded(shared_from_this(), slot);
    Q_UNUSED(task);
  }
}

// The test to make after a suspension. It also covers the expiry of life, after which the
// platform, clock and log behind m_services must not be touched, even though Self still keeps the
// run itself alive.
bool ConnectionCheckRun::stopped() const {
  return m_cancelled || m_finished || m_runToken.isCancelled() || m_services.life.expired();
}

// Ends the run with one last report. Rows still running go back to waiting, while settled rows and
// an interim subscription row stay as shown. The rows are written straight into m_report, so the
// listener gets one update instead of one per row.
void ConnectionCheckRun::onCallerCancelled() {
  if (m_cancelled || m_finished || m_services.life.expired()) return;
  abortWork();
  for (CheckSlot slot : kSlotOrder) {
    if (rowOf(slot).state == CheckRowState::running) {
      CheckRow waiting;
      waiting.state = CheckRowState::waiting;
      switch (slot) {
        case CheckSlot::localNetwork: m_report.localNetwork = waiting; break;
        case CheckSlot::subscriptions: m_report.subscriptions = waiting; break;
        case CheckSlot::currentNode: m_report.currentNode = waiting; break;
        case CheckSlot::proxy: m_report.proxy = waiting; break;
      }
    }
  }
  m_report.pending = false;
  publishReport();
  // Set before the run token is cancelled and the waits are released, because the steps these
  // resume look at stopped() to know they must give up.
  m_cancelled = true;
  note(QStringLiteral("cancelled"));
  writeBlock();
  m_runToken.cancel();
  m_probeToken.cancel();
  endWaits();
}

// Unlike a caller's cancel, this publishes no final report and writes no log block: there is no
// one left to read the report. A run that has already ended ignores the call, so it does no harm
// when both stream callbacks arrive.
void ConnectionCheckRun::onListenerGone() {
  if (m_cancelled || m_finished) return;
  m_cancelled = true;
  abortWork();
  m_runToken.cancel();
  endWaits();
}

void ConnectionCheckRun::maybeFinish() {
  if (stopped()) return;
  for (bool settled : m_settled) {
    if (!settled) return;
  }
  // Decided only when the four rows are in, since the decision reads the local network row and the
  // latest subscription facts. The run then stays open, and escalate calls finish itself.
  if (escalationPending()) {
    QCoro::Task<void> task = escalate(shared_from_this());
    Q_UNUSED(task);
    return;
  }
  finish();
}

// Sets m_finished first, so that steps resumed by endWaits or by the token cancels can no longer
// change a row. publishReport does not test stopped(), which is why the final report still goes
// out after the flag is set.
void ConnectionCheckRun::finish() {
  m_finished = true;
  QStringList codes;
  for (CheckSlot slot : kSlotOrder) codes << rowOf(slot).code;
  note(QStringLiteral("summary rows=") + codes.join(u','));
  m_report.pending = false;
  publishReport();
  writeBlock();
  endWaits();
  m_probeToken.cancel();
  m_runToken.cancel();
}

// Stops the work that costs something outside the run: the subscription fetch through its token,
// and a connected test through the platform call that matches its kind. Clearing the flag first
// keeps a second abort from sending the cancel again.
void ConnectionCheckRun::abortWork() {
  m_probeToken.cancel();
  if (!m_connectedTestRunning) return;
  m_connectedTestRunning = false;
  QCoro::Task<void> call = m_connectedTestSingle ? m_services.platform.cancelConnectedUrlTestOne()
                                                 : m_services.platform.cancelConnectedUrlTest();
  runUnawaited(std::move(call));
}

// Cancels every timer and releases every pending wait: nothing of the run
// stays on the clock, and suspended steps resume to find the run stopped.
void ConnectionCheckRun::endWaits() {
  m_timers.clear();
  // The list is swapped out before the walk, because ending a wait can resume a step that runs
  // more code of this object.
  for (auto& end : std::exchange(m_waits, {})) end();
  // Releases the slots that wait for the local network. The timeout row is only a filler here:
  // they test stopped() before they read it.
  if (!m_local.isCompleted()) m_local.complete(LocalOutcome{ConnectionCheckRules::row(QStringLiteral("check.timeout")), {}});
  m_stream.reset();
  m_callerWatch.reset();
}

void ConnectionCheckRun::writeBlock() {
  // The collected notes go out as one log entry, so the lines of a check stay together.
  if (m_services.life.expired()) return;
  m_services.log.info(kCheckTag, QStringLiteral("==== 连接检查 ====\n") + m_lines.join(u'\n'));
}

// ---- rows and reports ------------------------------------------------------------

void ConnectionCheckRun::settle(CheckSlot slot, const CheckRow& row) {
  if (stopped()) return;
  const auto at = static_cast<std::size_t>(slot);
  // The first row wins: the timeout row that guarded settles after an exception cannot replace one
  // that the slot has already settled.
  if (m_settled[at]) return;
  m_settled[at] = true;
  note(enumName(slot) + u'=' + row.code + QStringLiteral(" +") + QString::number(sinceStartMs()) + QStringLiteral("ms"));
  setRow(slot, row);
  // Has to come last, since it may finish the run and publish the final report, which must already
  // hold this row.
  maybeFinish();
}

// Stores and publishes a row without marking the slot as settled. The subscription slot uses it
// for interim rows, and escalate uses it to replace a row that is already settled.
void ConnectionCheckRun::setRow(CheckSlot slot, const CheckRow& row) {
  if (stopped()) return;
  switch (slot) {
    case CheckSlot::localNetwork: m_report.localNetwork = row; break;
    case CheckSlot::subscriptions: m_report.subscriptions = row; break;
    case CheckSlot::currentNode: m_report.currentNode = row; break;
    case CheckSlot::proxy: m_report.proxy = row; break;
  }
  publishReport();
}

// Does nothing once the caller has dropped the stream; the weak pointer then no longer locks.
void ConnectionCheckRun::publishReport() {
  if (const auto stream = m_stream.lock()) stream->publish(m_report);
}

CheckRow ConnectionCheckRun::rowOf(CheckSlot slot) const {
  switch (slot) {
    case CheckSlot::localNetwork: return m_report.localNetwork;
    case CheckSlot::subscriptions: return m_report.subscriptions;
    case CheckSlot::currentNode: return m_report.currentNode;
    case CheckSlot::proxy: return m_report.proxy;
  }
  return {};
}

void ConnectionCheckRun::note(const QString& line) { m_lines << line; }

// Logs at once and also adds the line to the collected block, so the problem shows up both on its
// own and in its place within the check.
void ConnectionCheckRun::warn(const QString& line) {
  if (m_services.life.expired()) return;
  m_services.log.warn(kCheckTag, line);
  note(line);
}

qint64 ConnectionCheckRun::sinceStartMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_services.clock.elapsed() - m_startedAt).count();
}

TimePoint ConnectionCheckRun::now() const { return timeFromEpochMs(m_services.clock.wallMs()); }

// True only if a line or proxy result asked for it, no escalation or global limit has come before,
// and the rules allow a probe. m_probed goes into that decision, so a subscription already fetched
// in this run is taken into account.
bool ConnectionCheckRun::escalationPending() const {
  if (m_escalated || !m_escalationWanted) return false;
  const bool localFailed = m_report.localNetwork.state == CheckRowState::failed;
  return ConnectionCheckRules::shouldProbeSubscription(m_latestFacts, m_probed, true, m_lastFailure, localFailed, now(),
                                                      m_phase);
}

// Fills the open slots directly instead of through settle and then finishes once. This also ends a
// run whose four slots are settled but whose escalation probe is still under way, in which case
// the loop changes nothing.
void ConnectionCheckRun::onGlobalLimit() {
  if (stopped()) return;
  note(QStringLiteral("global limit reached"));
  m_escalationWanted = false;
  abortWork();
  for (CheckSlot slot : kSlotOrder) {
    const auto at = static_cast<std::size_t>(slot);
    if (m_settled[at]) continue;
    CheckRow row = ConnectionCheckRules::row(QStringLiteral("check.timeout"));
    if (slot == CheckSlot::currentNode) {
      const CheckLineFacts& facts = m_context.lineFacts;
      QStringList tested;
      if (facts.targetTag) tested << *facts.targetTag;
      // Empty results with the target listed as tested mean "tried, no answer". currentLineSlot
      // builds the same measurement when its own budget runs out.
      row = ConnectionCheckRules::lineRow(facts, false, m_phase, {.measurement = LineResults{{}, tested}});
    } else if (slot == CheckSlot::subscriptions) {
      const CheckRow current = rowOf(slot);
      // An interim row made from the known facts says more than a timeout, so it is kept as the
      // result.
      if (current.state != CheckRowState::waiting && current.state != CheckRowState::running) row = current;
    }
    m_settled[at] = true;
    note(enumName(slot) + u'=' + row.code + QStringLiteral(" (global limit)"));
    setRow(slot, row);
  }
  m_escalated = true;
  finish();
}

// ---- waits ----------------------------------------------------------------------

void ConnectionCheckRun::armTimer(std::chrono::milliseconds delay, std::function<void()> fire) {
  // The handles stay in m_timers until endWaits clears them. A timer whose wait ended early
  // therefore still fires, and its callback has to cope with that.
  m_timers.push_back(m_services.clock.singleShot(delay, std::move(fire)));
}

// Waits for whichever comes first: the inner result, the limit or the end of the run. The last two
// give an empty optional, so callers test stopped() before they take it for a timeout. The limit
// ends only the waiting, not the inner task; work that must really stop needs its own cancel. If T
// is itself optional, an empty outer value means "no answer in time" and an empty inner one
// "answered without a value".
template <typename T>
QCoro::Task<std::optional<T>> ConnectionCheckRun::bounded(std::chrono::milliseconds limit, QCoro::Task<T> inner) {
  Completer<std::optional<T>> done;
  if (stopped()) co_return std::nullopt;
  armTimer(limit, [done]() mutable { done.complete(std::nullopt); });
  // Lets endWaits release this wait. Entries are not removed when the wait is over, so a completer
  // may be completed again later; the first completion is the one that counts.
  m_waits.push_back([done]() mutable { done.complete(std::nullopt); });
  QCoro::Task<void> feed = completeFrom(std::move(inner), done);
  Q_UNUSED(feed);
  std::optional<T> result = co_await done.result();
  co_return result;
}

// Gives true when the delay has passed and false when the run ended first, so a polling loop can
// tell whether to go on.
QCoro::Task<bool> ConnectionCheckRun::pause(std::chrono::milliseconds delay) {
  Completer<bool> done;
  if (stopped()) co_return false;
  armTimer(delay, [done]() mutable { done.complete(true); });
  m_waits.push_back([done]() mutable { done.complete(false); });
  const bool elapsed = co_await done.result();
  co_return elapsed;
}

// Can be awaited by several slots, before or after the result is there. It ends at the latest with
// endWaits, so a waiter needs no timer of its own but must test stopped() afterwards.
QCoro::Task<ConnectionCheckRun::LocalOutcome> ConnectionCheckRun::localOutcome() const {
  LocalOutcome outcome = co_await m_local.result();
  co_return outcome;
}

// ---- slots ------------------------------------------------------------------------

QCoro::Task<void> ConnectionCheckRun::guarded(Self self, CheckSlot slot) {
  // Catches whatever a slot throws, because its task is dropped in work and no one would see the
  // error; an unsettled slot would also hold the run open until the global limit.
  try {
    QCoro::Task<void> task = runSlot(self, slot);
    co_await std::move(task);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (self->m_services.life.expired()) co_return;
    self->warn(enumName(slot) + QStringLiteral(" task threw: ") + failureText(error));
    // The other slots wait on m_local, so it has to be completed on this path too, or they would
    // hang until the run ends.
    if (slot == CheckSlot::localNetwork && !self->m_local.isCompleted()) {
      self->m_local.complete(LocalOutcome{ConnectionCheckRules::row(QStringLiteral("check.timeout")), {}});
    }
    self->settle(slot, ConnectionCheckRules::row(QStringLiteral("check.timeout")));
  }
}

QCoro::Task<void> ConnectionCheckRun::runSlot(Self self, CheckSlot slot) {
  switch (slot) {
    case CheckSlot::localNetwork: return localNetworkSlot(std::move(self));
    case CheckSlot::subscriptions: return subscriptionsSlot(std::move(self));
    case CheckSlot::currentNode: return currentLineSlot(std::move(self));
    case CheckSlot::proxy: return proxySlot(std::move(self));
  }
  // Reached only by a value outside the enum; it gives the function a valid task to return on
  // every path.
  return localNetworkSlot(std::move(self));
}

QCoro::Task<void> ConnectionCheckRun::localNetworkSlot(Self self) {
  // The measurement starts here and bounded limits only the wait for it. If it runs past 9s, its
  // late result is dropped.
  QCoro::Task<LocalOutcome> measuring = measureLocal(self);
  std::optional<LocalOutcome> measured = co_await self->bounded(kLocalBudget, std::move(measuring));
  if (self->stopped()) co_return;
  const QString captiveHost = self->m_services.endpoints.captiveHost();
  if (!measured) {
    self->note(QStringLiteral("local network: budget reached, inferring from system state"));
    // Falls back to the network state that measureLocal stored before its probe. If that query had
    // not answered either, the row is made with both inputs unknown.
    measured = LocalOutcome{
        ConnectionCheckRules::localNetworkRow(self->m_caps.platformKind, std::nullopt, self->m_networkSeen, captiveHost),
        std::nullopt};
  }
  if (measured->probe) {
    for (const QString& line : measured->probe->lines) self->note(QStringLiteral("physical: ") + line);
  } else {
    self->note(QStringLiteral("physical: not available"));
  }
  // Completed before the row settles: settling may finish the run, and endWaits would then fill
  // m_local with the timeout row instead of the measured one.
  self->m_local.complete(*measured);
  self->settle(CheckSlot::localNetwork, measured->row);
}

QCoro::Task<ConnectionCheckRun::LocalOutcome> ConnectionCheckRun::measureLocal(Self self) {
  std::optional<NetworkSnapshot> network;
  try {
    QCoro::Task<NetworkSnapshot> query = self->m_services.platform.currentNetwork();
    // No answer within 3s and a query that throws both leave the network unknown, which still
    // allows the physical probe below.
    network = co_await self->bounded(kNetworkQuery, std::move(query));
  } catch (...) {
    network.reset();
  }
  if (self->stopped()) co_return LocalOutcome{};
  // Stored before the long probe starts, so localNetworkSlot has it at hand if the budget runs
  // out.
  self->m_networkSeen = network;
  const PhysicalProbeSupport support = self->m_caps.physicalProbeSupport;
  // The probe is skipped when the system reports no network at all, while the tunnel is changing
  // state, or without platform support. While connected it also needs support "always". An unknown
  // network does not prevent it.
  const bool probe = (!network || network->kind != NetworkKind::none) && !isBusyPhase(self->m_phase) &&
                     support != PhysicalProbeSupport::none &&
                     (self->m_phase != CheckPhase::connected || support == PhysicalProbeSupport::always);
  std::optional<PhysicalProbeResult> result;
  if (probe) {
    try {
      // Has no limit of its own: the 9s budget ends the wait for it, and the run token stops it
      // when the run ends.
      QCoro::Task<std::optional<PhysicalProbeResult>> probing =
          self->m_services.platform.physicalProbe(self->m_services.endpoints.physicalProbeRequest(), self->m_runToken);
      result = co_await std::move(probing);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      if (!self->stopped()) self->warn(QStringLiteral("physicalProbe threw: ") + failureText(error));
      result.reset();
    }
  }
  const QString captiveHost = self->m_services.endpoints.captiveHost();
  co_return LocalOutcome{ConnectionCheckRules::localNetworkRow(self->m_caps.platformKind, result, network, captiveHost),
                         result};
}

QCoro::Task<void> ConnectionCheckRun::subscriptionsSlot(Self self) {
  ConnectionCheckRun* run = self.get();
  run->m_latestFacts = run->m_context.subscriptionFacts;
  // An interim row from the facts alone, so the listener sees something useful while a refresh or
  // probe is still pending.
  run->setRow(CheckSlot::subscriptions, ConnectionCheckRules::subscriptionRow(run->m_latestFacts, run->now(), std::nullopt));
  if (isBusyPhase(run->m_phase)) {
    run->settle(CheckSlot::subscriptions, run->rowOf(CheckSlot::subscriptions));
    co_return;
  }
  const std::weak_ptr<ConnectionCheckRun> weak = self;
  // The budget counts from the start of the slot, not of the probe. It cancels the token only
  // while a budgeted probe is running; otherwise it leaves just m_budgetFired behind, so the token
  // remains usable for a later escalation.
  run->armTimer(kSubscriptionBudget, [weak] {
    const auto r = weak.lock();
    if (!r) return;
    r->m_budgetFired = true;
    if (r->m_budgetRunning && !r->m_probeToken.isCancelled()) {
      r->m_budgetHit = true;
      r->m_probeToken.cancel();
    }
  });
  if (run->m_latestFacts.refreshing) {
    CheckSubscriptionFacts facts = run->m_latestFacts;
    const auto waitStart = run->m_services.clock.elapsed();
    // Polls twice a second for at most 15s, about 30 times, so that the row rests on the outcome
    // of a refresh already under way. Without a refresh callback the facts could never change, and
    // the loop is skipped.
    while (facts.refreshing && run->m_context.refreshSubscriptionFacts) {
      if (run->m_services.clock.elapsed() - waitStart >= kRefreshWait) break;
      const bool elapsed = co_await run->pause(kRefreshPoll);
      if (!elapsed || run->stopped() || run->m_budgetFired) break;
      facts = run->m_context.refreshSubscriptionFacts();
    }
    if (run->stopped()) co_return;
    run->note(QStringLiteral("subscription: waited for an in-flight refresh (still loading: ") + onOff(facts.refreshing) +
              u')');
    run->m_latestFacts = facts;
    run->setRow(CheckSlot::subscriptions, ConnectionCheckRules::subscriptionRow(facts, run->now(), std::nullopt));
  }
  // The decision to probe depends on whether the local network failed, so it has to wait for that
  // outcome.
  const LocalOutcome local = co_await run->localOutcome();
  if (run->stopped()) co_return;
  std::optional<SubscriptionProbeOutcome> outcome;
  const bool localFailed = local.row.state == CheckRowState::failed;
  if (ConnectionCheckRules::shouldProbeSubscription(run->m_latestFacts, run->m_probed, false, run->m_lastFailure,
                                                    localFailed, run->now(), run->m_phase)) {
    QCoro::Task<std::optional<SubscriptionProbeOutcome>> probing = probeSubscription(self, true);
    outcome = co_await std::move(probing);
    if (run->stopped()) co_return;
  }
  run->settle(CheckSlot::subscriptions, ConnectionCheckRules::subscriptionRow(run->m_latestFacts, run->now(), outcome));
}

// Fetches the subscription at most once per run. An empty result means that there was nothing to
// fetch, that it was already fetched, or that the fetch was cancelled for a reason other than the
// budget.
QCoro::Task<std::optional<SubscriptionProbeOutcome>> ConnectionCheckRun::probeSubscription(Self self, bool withBudget) {
  const CheckSubscriptionFacts facts = self->m_latestFacts;
  if (!facts.url || facts.url->isEmpty() || self->m_probed) co_return std::nullopt;
  // Set before the first suspension, so that no second probe can start while this one is waiting.
  self->m_probed = true;
  if (withBudget) {
    self->m_budgetRunning = true;
    // The 16s may have passed while the slot waited for the refresh or the local network. The
    // token is then cancelled before the fetch begins, and the outcome is treated as a timeout.
    if (self->m_budgetFired) {
      self->m_budgetHit = true;
      self->m_probeToken.cancel();
    }
  }
  std::optional<SubscriptionProbeOutcome> outcome;
  try {
    QCoro::Task<FetchedSubscription> fetch = callProbe(self->m_context.probeSubscription, *facts.url, self->m_probeToken);
    const FetchedSubscription fetched = co_await std::move(fetch);
    outcome = SubscriptionProbeFetched{fetched.userInfo};
  } catch (...) {
    const std::optional<SubscriptionProbeFailed> failed =
        ConnectionCheckRules::probeOutcomeOfError(std::current_exception());
    if (failed) {
      // A cancelled fetch yields no failure of its own. m_budgetHit tells the two cases apart:
      // cancelled by the budget counts as timed out, cancelled with the run leaves no outcome.
      outcome = *failed;
    } else if (self->m_budgetHit) {
      outcome = SubscriptionProbeFailed{FetchFailureKind::timedOut, std::nullopt, false};
    }
  }
  self->m_budgetRunning = false;
  if (self->m_services.life.expired()) co_return std::nullopt;
  QString line = QStringLiteral("subscription probe: ");
  if (!outcome) {
    line += QStringLiteral("cancelled");
  } else if (const auto* fetched = std::get_if<SubscriptionProbeFetched>(&*outcome)) {
    line += fetched->userInfo ? QStringLiteral("fetched userInfo=yes") : QStringLiteral("fetched userInfo=none");
  } else {
    const auto& failed = std::get<SubscriptionProbeFailed>(*outcome);
    // Remembered for measureLine, which passes it to the line row as a hint about the device clock
    // if this probe ended in time.
    if (failed.certificateDate) self->m_certificateDateSeen = true;
    line += QStringLiteral("failed ") + enumName(failed.kind);
    if (failed.status) line += u' ' + QString::number(*failed.status);
  }
  self->note(line);
  co_return outcome;
}

// The extra probe made when the line or the proxy looks down although the rows are all in. It runs
// without the 16s budget, so the global limit is what bounds it.
QCoro::Task<void> ConnectionCheckRun::escalate(Self self) {
  // Set before the probe, so escalationPending cannot ask for another one.
  self->m_escalated = true;
  self->note(QStringLiteral("escalation: probing subscription"));
  QCoro::Task<std::optional<SubscriptionProbeOutcome>> probing = probeSubscription(self, false);
  const std::optional<SubscriptionProbeOutcome> outcome = co_await std::move(probing);
  if (self->stopped()) co_return;
  if (outcome) {
    // The slot is already settled and settle would ignore it, so the row is replaced through
    // setRow. Without an outcome the earlier row stays.
    self->setRow(CheckSlot::subscriptions,
                 ConnectionCheckRules::subscriptionRow(self->m_latestFacts, self->now(), outcome));
  }
  self->finish();
}

QCoro::Task<void> ConnectionCheckRun::currentLineSlot(Self self) {
  // The reference stays valid across suspensions because Self keeps the run, and with it
  // m_context, alive.
  const CheckLineFacts& facts = self->m_context.lineFacts;
  // With no target, an unusable one or a tunnel in transition there is nothing to measure, and the
  // row follows from the facts alone.
  if (!facts.targetTag || !facts.targetConnectable() || isBusyPhase(self->m_phase)) {
    self->settle(CheckSlot::currentNode, ConnectionCheckRules::lineRow(facts, false, self->m_phase));
    co_return;
  }
  const auto limit = self->m_phase == CheckPhase::connected ? kLineBudgetConnected : kLineBudgetDisconnected;
  QCoro::Task<CheckRow> measuring = measureLine(self);
  std::optional<CheckRow> row = co_await self->bounded(limit, std::move(measuring));
  if (self->stopped()) co_return;
  if (!row) {
    self->note(QStringLiteral("line: budget reached"));
    // The report's local row can be trusted for this only after m_local is completed; before that
    // it is still the running placeholder.
    const bool localFailed = self->m_local.isCompleted() && self->m_report.localNetwork.state == CheckRowState::failed;
    row = ConnectionCheckRules::lineRow(facts, localFailed, self->m_phase,
                                        {.measurement = LineResults{{}, QStringList{*facts.targetTag}}});
  }
  // Set before settle, because settling the last open slot evaluates the flag immediately.
  if (row->code == u"line.down" || row->code == u"line.allDown") self->m_escalationWanted = true;
  self->settle(CheckSlot::currentNode, *row);
}

// Measures through the running tunnel when connected, otherwise by probing candidates after the
// local network is known. The empty rows returned after stopped() are never shown, since
// currentLineSlot makes the same test before using its result.
QCoro::Task<CheckRow> ConnectionCheckRun::measureLine(Self self) {
  const CheckLineFacts& facts = self->m_context.lineFacts;
  const QString target = *facts.targetTag;
  std::optional<LineMeasurement> measurement;
  bool localPassed = true;
  if (self->m_phase == CheckPhase::connected) {
    QCoro::Task<LineMeasurement> measuring = measureConnected(self);
    measurement = co_await std::move(measuring);
  } else {
    // Started before the wait for the local network, so the two overlap and together take about 9s
    // at most instead of 18s.
    QCoro::Task<bool> calibration = calibrate(self);
    const LocalOutcome local = co_await self->localOutcome();
    if (self->stopped()) co_return CheckRow{};
    // Without a working local network a line test would say nothing about the line, so the
    // candidates are not probed and the calibration is not waited for.
    if (local.row.state == CheckRowState::failed) co_return ConnectionCheckRules::lineRow(facts, true, self->m_phase);
    // The returned flag is not needed. The wait gives lastReading below a chance to hold a fresh
    // value.
    co_await std::move(calibration);
    if (self->stopped()) co_return CheckRow{};
    localPassed = local.row.state == CheckRowState::passed;
    if (!self->m_caps.preconnectUrlTests) {
      measurement = LineTestFailed{};
    } else {
      const QStringList candidates = ConnectionCheckRules::pickCandidates(facts);
      try {
        QCoro::Task<QMap<QString, int>> probing =
            self->m_services.latency.probe(candidates, self->m_runToken, kCandidateProbe);
        const QMap<QString, int> ms = co_await std::move(probing);
        if (self->stopped()) co_return CheckRow{};
        QStringList entries;
        for (const QString& tag : candidates) {
          const auto it = ms.constFind(tag);
          // A candidate without a result is logged as "-", so the note lists the tags that were
          // tried and not just those that answered.
          entries << tag + u':' + (it == ms.cend() ? QStringLiteral("-") : QString::number(*it));
        }
        self->note(QStringLiteral("candidates=") + QString::number(candidates.size()) + u' ' + entries.join(u' '));
        measurement = LineResults{ms, candidates};
      } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self->stopped()) co_return CheckRow{};
        self->note(QStringLiteral("candidate probe failed: ") + failureText(error));
        measurement = LineTestFailed{};
      }
    }
  }
  if (self->stopped()) co_return CheckRow{};
  std::optional<bool> sensitive;
  // Clock sensitivity matters only if the target gave no usable time: a missing tag reads as 0 and
  // leads to the question, while 120 ms skips it. A failed test skips it too. measurement is set
  // on each path that gets here.
  if (const auto* results = std::get_if<LineResults>(&*measurement); results && results->ms.value(target, 0) <= 0) {
    QCoro::Task<std::optional<bool>> asking = askSensitivity(self->m_context.isTargetTimeSensitive, target);
    const std::optional<std::optional<bool>> answer = co_await self->bounded(kSensitivityLookup, std::move(asking));
    if (self->stopped()) co_return CheckRow{};
    // No answer within 3s is passed on as unknown, the same as an empty answer.
    sensitive = answer ? *answer : std::nullopt;
  }
  const std::optional<ClockReading> reading = self->m_services.calibrator.lastReading();
  if (!reading) {
    self->note(QStringLiteral("clock: not measured in this process"));
  } else {
    self->note(QStringLiteral("clock: ") + enumName(reading->source) + QStringLiteral(" offset=") +
               QString::number(reading->offsetMs) + QStringLiteral("ms") +
               (reading->certificateDateSeen ? QStringLiteral(" certDate") : QString()));
  }
  co_return ConnectionCheckRules::lineRow(facts, false, self->m_phase,
                                          {.measurement = measurement,
                                           .clock = reading,
                                           .certificateDateSeen = self->m_certificateDateSeen,
                                           .localNetworkPassed = localPassed,
                                           .targetTimeSensitive = sensitive});
}

// Tries the single-line test first where the platform has one, and falls back to testing all lines
// if that call turns out to be unsupported.
QCoro::Task<LineMeasurement> ConnectionCheckRun::measureConnected(Self self) {
  if (!self->m_caps.connectedUrlTests) co_return LineTestFailed{};
  TunnelPlatform& platform = self->m_services.platform;
  const QString target = *self->m_context.lineFacts.targetTag;
  if (self->m_caps.singleConnectedUrlTest) {
    // The two flags tell abortWork that a test is running and which cancel call belongs to it.
    // They are set before the call, so an abort at any later point finds them.
    self->m_connectedTestRunning = true;
    self->m_connectedTestSingle = true;
    try {
      QCoro::Task<std::optional<int>> testing = platform.connectedUrlTestOne(target);
      const std::optional<std::optional<int>> answer = co_await self->bounded(kSingleLineTest, std::move(testing));
      if (self->stopped()) co_return LineTestFailed{};
      self->m_connectedTestRunning = false;
      const bool timedOut = !answer;
      if (timedOut) {
        // bounded has only stopped waiting, so the platform still has to be told to end the test.
        runUnawaited(platform.cancelConnectedUrlTestOne());
      }
      const std::optional<int> ms = answer ? *answer : std::nullopt;
      self->note(QStringLiteral("connected single: ") +
                 (ms ? QString::number(*ms) : timedOut ? QStringLiteral("timed out") : QStringLiteral("no result")));
      // An answer without a value means that no measurement could be made. A timeout instead
      // counts as a tested line without a result, so the two lead to different measurements.
      if (!ms && !timedOut) co_return LineTestFailed{};
      QMap<QString, int> results;
      if (ms) results.insert(target, *ms);
      co_return LineResults{results, QStringList{target}};
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      self->m_connectedTestRunning = false;
      if (self->stopped()) co_return LineTestFailed{};
      // An unsupported call leaves the try block without returning and goes on to the all-lines
      // test below.
      if (!isUnsupported(error)) {
        self->note(QStringLiteral("connected single failed: ") + failureText(error));
        co_return LineTestFailed{};
      }
    }
  }
  self->m_connectedTestRunning = true;
  self->m_connectedTestSingle = false;
  try {
    QCoro::Task<QMap<QString, int>> testing = platform.connectedUrlTestAll();
    const std::optional<QMap<QString, int>> answer = co_await self->bounded(kAllLinesTest, std::move(testing));
    if (self->stopped()) co_return LineTestFailed{};
    self->m_connectedTestRunning = false;
    if (!answer) {
      runUnawaited(platform.cancelConnectedUrlTest());
    }
    const QMap<QString, int> results = answer.value_or(QMap<QString, int>{});
    self->note(QStringLiteral("connected all: ") + QString::number(results.size()) + QStringLiteral(" results"));
    QStringList tested;
    // The nodes are listed as tested even after a timeout with no results, so a missing time reads
    // as "no answer" rather than "not tried".
    for (const CheckNode& node : self->m_context.lineFacts.nodes) tested << node.tag;
    co_return LineResults{results, tested};
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    self->m_connectedTestRunning = false;
    if (self->stopped()) co_return LineTestFailed{};
    self->note(QStringLiteral("connected all failed: ") + failureText(error));
    co_return LineTestFailed{};
  }
}

// Handles its own errors, since measureLine may return without awaiting it. The result says only
// whether the call ended in time, not whether it gave an offset.
QCoro::Task<bool> ConnectionCheckRun::calibrate(Self self) {
  try {
    QCoro::Task<std::optional<qint64>> measuring = self->m_services.calibrator.ensureCalibrated();
    const std::optional<std::optional<qint64>> done = co_await self->bounded(kCalibration, std::move(measuring));
    if (!done && !self->stopped()) self->note(QStringLiteral("clock: calibration did not finish (timed out)"));
    co_return done.has_value();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!self->stopped()) {
      self->note(QStringLiteral("clock: calibration did not finish (") + failureText(error) + u')');
    }
    co_return false;
  }
}

QCoro::Task<void> ConnectionCheckRun::proxySlot(Self self) {
  if (isBusyPhase(self->m_phase)) {
    self->settle(CheckSlot::proxy, ConnectionCheckRules::proxyBusyRow(self->m_phase));
    co_return;
  }
  const PlatformKind kind = self->m_caps.platformKind;
  if (self->m_phase != CheckPhase::connected) {
    QCoro::Task<TunnelPreflight> reading = readPreflight(self);
    const TunnelPreflight preflight = co_await std::move(reading);
    if (self->stopped()) co_return;
    self->settle(CheckSlot::proxy,
                 ConnectionCheckRules::preflightRow(preflight, self->m_lastFailure, self->m_context.failureText,
                                                    self->m_context.tunnelMethod, kind));
    co_return;
  }
  const bool windowsQuick = kind == PlatformKind::windows && self->m_context.tunnelMethod == TunnelMethod::quick;
  // The requests, and the preflight on Windows quick mode, are started before the first await, so
  // the wait is as long as the slowest of them and not their sum.
  QCoro::Task<AccessOutcome> overseasCall = access(self, true);
  QCoro::Task<AccessOutcome> domesticCall = access(self, false);
  std::optional<QCoro::Task<TunnelPreflight>> preflightCall;
  if (windowsQuick) preflightCall.emplace(readPreflight(self));
  const AccessOutcome overseas = co_await std::move(overseasCall);
  const AccessOutcome domestic = co_await std::move(domesticCall);
  TunnelPreflight preflight;
  if (preflightCall) preflight = co_await std::move(*preflightCall);
  if (self->stopped()) co_return;
  self->note(QStringLiteral("access overseas=") + enumName(overseas) + QStringLiteral(" domestic=") + enumName(domestic));
  std::optional<bool> localPassed = true;
  std::optional<QString> localAdvice;
  // The local network outcome is needed only when both requests fail. With one success the slot
  // settles without it and does not wait up to 9s.
  if (overseas != AccessOutcome::ok && domestic != AccessOutcome::ok) {
    const LocalOutcome local = co_await self->localOutcome();
    if (self->stopped()) co_return;
    // Without a physical probe the row rests on system state alone, which is too weak to judge by
    // here, so the value becomes unknown instead of true or false.
    localPassed = local.probe ? std::optional<bool>(local.row.state == CheckRowState::passed) : std::nullopt;
    localAdvice = local.row.advice;
  }
  const bool stolen = windowsQuick && preflight.foreignSystemProxy == true;
  const CheckRow row =
      ConnectionCheckRules::proxyConnectedRow(preflight.conflictingApps, domestic, localAdvice, overseas, localPassed, stolen);
  // As in currentLineSlot, the flag has to be set before settle reads it through maybeFinish.
  if (row.code == u"proxy.timeout" || row.code == u"proxy.down") self->m_escalationWanted = true;
  self->settle(CheckSlot::proxy, row);
}

// Never fails: a timeout or an exception leaves the default preflight, and the proxy slot still
// gets its row.
QCoro::Task<TunnelPreflight> ConnectionCheckRun::readPreflight(Self self) {
  TunnelPreflight preflight;
  try {
    QCoro::Task<TunnelPreflight> reading = self->m_services.platform.preflight(self->m_context.tunnelMethod);
    const std::optional<TunnelPreflight> read = co_await self->bounded(kPreflight, std::move(reading));
    if (read) preflight = *read;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!self->stopped()) self->warn(QStringLiteral("preflight threw: ") + failureText(error));
  }
  if (!self->stopped()) {
    for (const QString& line : preflight.lines) self->note(QStringLiteral("preflight: ") + line);
  }
  co_return preflight;
}

// Makes one request and turns errors into an outcome, so proxySlot can await both calls without a
// try block.
QCoro::Task<AccessOutcome> ConnectionCheckRun::access(Self self, bool overseas) {
  const ConnectionCheckEndpoints& endpoints = self->m_services.endpoints;
  HttpRequestSpec spec;
  spec.method = overseas ? HttpMethod::get : HttpMethod::head;
  spec.uri = overseas ? endpoints.overseasPage : endpoints.domesticPage;
  spec.headers.set(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));
  spec.connectTimeout = kAccessLimit;
  spec.responseTimeout = kAccessLimit;
  // The connect and response limits could add up to 10s; the total deadline keeps the whole
  // request within 5s.
  spec.totalDeadline = std::chrono::milliseconds(kAccessLimit);
  spec.maxBytes = kAccessBodyBytes;
  try {
    QCoro::Task<HttpResult> sending = self->m_services.transport.send(spec, self->m_runToken);
    const HttpResult result = co_await std::move(sending);
    const int status = result.statusCode;
    // The overseas page must answer exactly 204, so a 200 from some page put in its place counts
    // as failed. For the domestic page a redirect such as 302 is proof enough that it was reached.
    const bool ok = overseas ? status == 204 : status >= 200 && status <= 399;
    co_return ok ? AccessOutcome::ok : AccessOutcome::failed;
  } catch (const HttpTransportException& e) {
    co_return e.kind() == HttpFailureKind::timedOut ? AccessOutcome::timedOut : AccessOutcome::failed;
  } catch (...) {
    co_return AccessOutcome::failed;
  }
}

}  // namespace vantor
