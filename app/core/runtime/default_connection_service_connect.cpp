/*
 * Carries a connect from admission to its outcome and handles what goes wrong on the way.
 * connectWithOutcome() hands out a generation and, where a deadline applies, lets driveRun() work
 * through the steps while the caller waits for whichever ends first, the steps or the deadline.
 * runConnect() prepares everything before it creates the attempt and sends the start, and checks
 * after its waits whether it was overtaken. Failed and cancelled attempts go through fail() or
 * abort(), which forget the configuration of that generation and decide whether automatic
 * reconnecting continues. A start that expired is settled by the next connect before that one
 * sends its own.
 */
#include <algorithm>

#include "base/async/timeout.h"
#include "core/model/apple_text.h"
#include "core/runtime/default_connection_service_internal.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/runtime/outbounds_fingerprint.h"
#include "core/runtime/runtime_texts.h"

namespace vantor {

using namespace connection_detail;

namespace {

const QString kNoNetwork = QStringLiteral("当前没有可用网络，请检查 Wi‑Fi 或蜂窝数据后再连接。");
const QString kNoTarget = QStringLiteral("先添加订阅并选择一条线路");
const QString kStartFailed = QStringLiteral("隧道没能启动，原因见诊断日志。");

FailurePtr failureOf(FailureCode code, QString message, std::optional<QString> detail = std::nullopt) {
  return std::make_shared<VantorFailure>(code, std::move(message), std::move(detail));
}

// The keep parameter holds the object that error points into, so the pointer stays valid when the
// waiting side has timed out and gone. The error is written before ended completes, because a
// waiter reads it as soon as it wakes.
QCoro::Task<void> runStartCall(QCoro::Task<void> start, std::shared_ptr<void> keep, Completer<bool> ended,
                               std::exception_ptr* error) {
  try {
    co_await std::move(start);
  } catch (...) {
    *error = std::current_exception();
  }
  ended.complete(true);
}

// Wraps the shared result in a task of its own for withTimeout(), so giving up on the wait leaves
// the result itself usable by others.
QCoro::Task<bool> ended(SharedResult<bool> result) { co_return co_await result; }

QCoro::Task<DefaultConnectionService::Outcome> outcomeOf(SharedResult<DefaultConnectionService::Outcome> result) {
  co_return co_await result;
}

// Cuts off the fraction: 42.9 s gives 42.
qint64 wholeSeconds(std::chrono::microseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

}  // namespace

// The outcome is discarded, so an ignored call and a failed one look alike to the caller.
QCoro::Task<void> DefaultConnectionService::connect(StartReason reason) { co_await connectWithOutcome(reason); }

QCoro::Task<DefaultConnectionService::Outcome> DefaultConnectionService::connectWithOutcome(
    StartReason reason, std::optional<QString> targetTag) {
  // Normally only a disconnected platform admits a connect. After an expired start the platform
  // may still report a state in between, so then only connected refuses it. A refused call does
  // not even raise the generation.
  const bool admitted = !m_starting && !m_stopping && !m_attempt &&
                        (m_platformState == TunnelState::disconnected ||
                         (m_abortedStart && m_platformState != TunnelState::connected));
  if (!admitted) co_return Outcome::ignored;
  const quint64 generation = ++m_connectGen;
  if (!m_timings.connectDeadline) co_return co_await runSteps(reason, generation, std::move(targetTag), nullptr);

  Completer<Outcome> first;
  // An attempt that ended as pending left its deadline running; stop it before a new one takes its
  // place.
  cancelDeadline();
  const Life life = m_lifetime.token();
  // Time in the system's consent dialog does not count: the steps pause it.
  auto deadline = std::make_shared<Deadline>(m_clock, *m_timings.connectDeadline, [this, life, generation, reason, first]() mutable {
    // The caller gets its answer here although the steps may still be suspended in a platform
    // call. When expire() returns false, the answer is left to driveRun().
    if (!life.expired() && expire(generation, reason)) first.complete(Outcome::failed);
  });
  // Stored before the steps run: a QCoro task starts at once, so driveRun() may finish, and
  // compare m_deadline with its own, before the call below returns.
  m_deadline = deadline;
  driveRun(reason, generation, std::move(targetTag), deadline, first);
  co_return co_await outcomeOf(first.result());
}

// Runs detached from the caller and reports through first, whose copy lives in the coroutine frame
// and so can be completed even after the service is gone.
QCoro::Task<void> DefaultConnectionService::driveRun(StartReason reason, quint64 generation,
                                                     std::optional<QString> targetTag,
                                                     std::shared_ptr<Deadline> deadline, Completer<Outcome> first) {
  const Life life = m_lifetime.token();
  try {
    const Outcome outcome = co_await runSteps(reason, generation, std::move(targetTag), deadline);
    // A pending outcome keeps the deadline, which can still end an attempt that does not come up.
    if (!life.expired() && outcome != Outcome::pending && m_deadline == deadline) cancelDeadline();
    first.complete(outcome);
  } catch (...) {
    if (!life.expired() && m_deadline == deadline) cancelDeadline();
    first.fail(std::current_exception());
  }
}

void DefaultConnectionService::cancelDeadline() {
  // The member is emptied before cancel() runs, so nothing called from there finds the old
  // deadline.
  if (auto deadline = std::exchange(m_deadline, nullptr)) deadline->cancel();
}

bool DefaultConnectionService::startPending() const { return m_pendingStart && !m_pendingStart->ended.isCompleted(); }

DefaultConnectionService::Outcome DefaultConnectionService::staleOutcome(StartReason reason, quint64 generation) {
  // The deadline has already reported this failure. Going through abort() as well could stand down
  // an automatic reconnect series that went on after it.
  if (static_cast<qint64>(generation) == m_expiredGen) return Outcome::failed;
  return abort(reason, generation, false);
}

void DefaultConnectionService::finishRun(quint64 generation) {
  // An overtaken run must not clear m_starting, which by now may belong to a newer attempt.
  if (m_connectGen != generation) return;
  m_starting = false;
  emitSnapshot();
}

QCoro::Task<DefaultConnectionService::Outcome> DefaultConnectionService::runSteps(StartReason reason,
                                                                                 quint64 generation,
                                                                                 std::optional<QString> targetTag,
                                                                                 std::shared_ptr<Deadline> deadline) {
  const Life life = m_lifetime.token();
  // The starting flag is lowered on both ways out; left set by an exception, it would make later
  // connects be refused.
  try {
    const Outcome outcome = co_await runConnect(reason, generation, std::move(targetTag), std::move(deadline));
    if (!life.expired()) finishRun(generation);
    co_return outcome;
  } catch (...) {
    if (!life.expired()) finishRun(generation);
    throw;
  }
}

QCoro::Task<DefaultConnectionService::Outcome> DefaultConnectionService::runConnect(StartReason reason,
                                                                                   quint64 generation,
                                                                                   std::optional<QString> targetTag,
                                                                                   std::shared_ptr<Deadline> deadline) {
  const Life life = m_lifetime.token();
// For use after a wait, during which the service may have been destroyed or the attempt overtaken.
// The lifetime comes first because reading m_connectGen needs a living object. It expands to two
// statements, so it cannot be the body of an if without braces.
#define VANTOR_STALE_CHECK()                                       \
  if (life.expired()) co_return Outcome::aborted;                  \
  if (m_connectGen != generation) co_return staleOutcome(reason, generation)

  // 1. Begin.
  m_starting = true;
  // While an aborted start is unsettled its stop request stays in force; step 13 clears both
  // together.
  if (!m_abortedStart) m_stopRequested = false;
  m_startRemovalGen = m_host.removalGeneration();
  m_failure.reset();
  setNote(std::nullopt);
  // Any other connect replaces a running reconnect series and resets its tries; an automatic one
  // is part of that series and must keep it.
  if (reason != StartReason::autoReconnect) endReconnect(true);
  emitSnapshot();
  info(QStringLiteral("connect: begin (") + enumName(reason) + u')');

  // 2. A user's connect clears the reconnect guard's memory.
  if (reason == StartReason::user) {
    co_await m_guard.noteUserAction();
    VANTOR_STALE_CHECK();
  }

  // 3. Network.
  const bool network = co_await networkAvailable();
  VANTOR_STALE_CHECK();
  if (!network) co_return fail(failureOf(FailureCode::noNetwork, kNoNetwork), reason, std::nullopt);

  // 4. Target.
  const std::optional<QString> target = targetTag ? targetTag : m_host.connectionTarget();
  if (!target) co_return fail(failureOf(FailureCode::noConnectionTarget, kNoTarget), reason, std::nullopt);

  // 5. Platform preparation; the consent dialog does not count against the deadline.
  if (deadline && reason != StartReason::autoReconnect && !m_abortedStart && !startPending()) {
    // Reached only with a deadline, outside automatic reconnects and with no aborted start left to
    // settle. The deadline stands still while the platform prepares.
    deadline->pause();
    std::exception_ptr error;
    try {
      co_await m_platform.prepare(m_host.preferredMethod());
    } catch (...) {
      error = std::current_exception();
    }
    // Resumed before the result is examined, so success and failure both leave the deadline
    // running.
    deadline->resume();
    VANTOR_STALE_CHECK();
    if (error) {
      const FailurePtr failure = asFailure(error);
      // Cancelling goes through abort(), which sets no failure, so a declined dialog is not
      // recorded as one.
      if (failure && failure->code() == FailureCode::cancelled) co_return abort(reason, generation);
      if (failure) co_return fail(failure, reason, generation);
      // An exception that is not a VantorFailure gets an empty message and keeps its text in the
      // detail; noteConflictingApps() fills in the default message when it has an app to name.
      co_return fail(failureOf(FailureCode::platformCallFailed, QString(), QStringLiteral("prepare: ") + errorText(error)),
                     reason, std::nullopt);
    }
  }

  // 6. Configuration.
  PreparedConfig config;
  {
    std::exception_ptr error;
    try {
      config = co_await m_host.prepare(*target);
    } catch (...) {
      error = std::current_exception();
    }
    VANTOR_STALE_CHECK();
    if (error) {
      const FailurePtr failure = asFailure(error);
      if (failure && failure->code() == FailureCode::cancelled) co_return abort(reason, generation);
      if (failure) co_return fail(failure, reason, generation);
      co_return fail(failureOf(FailureCode::unknown, QString(), errorText(error)), reason, generation);
    }
  }

  // 7.
  if (!config.rulesetsReady) warn(QStringLiteral("notice: 分流规则集未就绪，本次所有流量都走线路。"));

  // 8. Clock.
  try {
    // Calibration can change the stored offset after step 6 has built the configuration, which is
    // why step 10 compares again. If it throws, the connect goes on with whatever is stored.
    co_await m_calibrator.ensureCalibrated();
  } catch (...) {
    if (!life.expired()) warn(QStringLiteral("clock calibration threw: ") + errorText(std::current_exception()));
  }
  VANTOR_STALE_CHECK();

  // 9.
  if (m_host.removalGeneration() != m_startRemovalGen) {
    info(QStringLiteral("connect: abandoned (subscription removed meanwhile)"));
    co_return abort(reason, generation);
  }

  // 10. Rebuild when the rules or the clock offset moved meanwhile.
  const bool rulesMoved = m_host.currentRulesSignature() != config.rulesSignature;
  // Counts only where the offset is part of the configuration; the start request carries it in any
  // case. Two optionals are compared, so no stored offset differs from a stored 0.
  const bool clockMoved = m_platform.capabilities().clockOffsetInConfig && storedClockOffset() != config.clockOffsetMs;
  if (rulesMoved || clockMoved) {
    try {
      // If this throws, the assignment does not happen and the configuration from step 6 stays in
      // use.
      config = co_await m_host.prepare(*target);
    } catch (...) {
      if (!life.expired()) {
        warn(QStringLiteral("connect: rebuild with new ") + (rulesMoved ? QStringLiteral("rules") : QStringLiteral("clock offset")) +
             QStringLiteral(" failed, keep previous: ") + errorText(std::current_exception()));
      }
    }
    VANTOR_STALE_CHECK();
    // The rebuild waited as well, so the removal check of step 9 is repeated.
    if (m_host.removalGeneration() != m_startRemovalGen) co_return abort(reason, generation);
  }

  // 11.
  const QString fingerprint = co_await computeOutboundsFingerprint(config.outboundsJson);
  // The fingerprint has to match the configuration that will run, so it is computed after the last
  // possible rebuild.
  VANTOR_STALE_CHECK();

  // 12.
  try {
    co_await m_log.rotateForNewConnection();
  } catch (...) {
    if (!life.expired()) warn(QStringLiteral("rotate diagnostics failed: ") + errorText(std::current_exception()));
  }
  VANTOR_STALE_CHECK();

  // 13. An earlier start that the deadline gave up on.
  if (m_abortedStart || startPending()) {
    // Comes before recording and starting, so that the old start call has returned and its tunnel
    // is down or taken over when the new start is sent.
    co_await settleAbortedStart(generation);
    VANTOR_STALE_CHECK();
    if (m_abortedStart) {
      info(QStringLiteral("connect: the aborted attempt is settled, starting anew"));
      m_abortedStart = false;
      m_stopRequested = false;
    }
  }

  // 14. The running configuration.
  recordRunningConfig(config, fingerprint);
  // From here on fail() and abort() with this generation forget the configuration again, unless
  // the platform reports connected.
  m_runningConfigOwner = generation;

  // 15.
  if (m_restoreSignature != m_runningSignature) {
    // Example: with A known for the restore configuration and B about to run, it becomes dirty;
    // with none known, nothing is marked.
    if (m_restoreSignature) m_restoreDirty = true;
    m_restoreSignature.reset();
  }

  // 16. The attempt.
  auto attempt = std::make_shared<Attempt>();
  attempt->generation = generation;
  attempt->reason = reason;
  // The tag comes from the prepared configuration, not from the requested target.
  attempt->targetTag = config.targetTag;
  attempt->method = m_host.preferredMethod();
  attempt->startedAt = m_clock.elapsed();
  m_attempt = attempt;
  emitSnapshot();

  // 17. Start.
  const TunnelStartRequest request{config.configJson, reason, attempt->method, storedClockOffset()};
  // Shared by this coroutine, m_pendingStart and runStartCall(), because the call can outlive both
  // the wait below and the attempt.
  auto call = std::make_shared<StartCall>();
  m_pendingStart = call;
  {
    // start() may throw before it returns a task. That error is turned into a task that fails, so
    // runStartCall() handles both kinds alike.
    QCoro::Task<void> start = [&]() -> QCoro::Task<void> {
      try {
        return m_platform.start(request);
      } catch (...) {
        const std::exception_ptr error = std::current_exception();
        return [](std::exception_ptr e) -> QCoro::Task<void> {
          // The co_return is not reached, but it makes the lambda a coroutine, so the exception
          // surfaces when the task is awaited. It travels as a parameter because a capture would
          // die with the temporary lambda.
          std::rethrow_exception(e);
          co_return;
        }(error);
      }
    }();
    runStartCall(std::move(start), call, call->ended, &call->error);
  }
  // Running out of the budget ends only this wait; the call goes on and runStartCall() still
  // records its end.
  const std::optional<bool> answered = co_await withTimeout(m_clock, m_timings.startBudget, ended(call->ended.result()));
  if (life.expired()) co_return Outcome::aborted;

  // 18. The start call's end.
  if (!answered) {
    warn(QStringLiteral("start: not accepted within %1s; keep polling").arg(wholeSeconds(m_timings.startBudget)));
  } else if (call->error) {
    const std::exception_ptr error = call->error;
    // The error of an overtaken attempt is not reported as a new failure; staleOutcome() decides
    // what to return.
    if (m_connectGen != generation) {
      if (m_pendingStart == call) m_pendingStart.reset();
      co_return staleOutcome(reason, generation);
    }
    // The tunnel can be seen up, and the attempt settled, before the start call returns. A late
    // error is then only logged, as the connection already stands.
    if (m_platformState == TunnelState::connected && m_attempt != attempt) {
      warn(QStringLiteral("start threw after the tunnel came up: ") + errorText(error));
      if (m_pendingStart == call) m_pendingStart.reset();
      co_return Outcome::connected;
    }
    // Removed before it is completed, so code woken by the outcome no longer finds it as the
    // current attempt.
    if (m_attempt == attempt) m_attempt.reset();
    attempt->complete(Outcome::failed);
    const FailurePtr failure = asFailure(error);
    Outcome outcome = Outcome::failed;
    if (failure && failure->code() == FailureCode::cancelled) {
      outcome = abort(reason, generation);
    } else if (failure) {
      outcome = fail(failure, reason, generation);
    } else {
      outcome = fail(failureOf(FailureCode::tunnelStartFailed, kStartFailed, errorText(error)), reason, generation);
    }
    if (m_pendingStart == call) m_pendingStart.reset();
    co_return outcome;
  }

  // 19. Accepted: wait for the heartbeat to see the tunnel up.
  if (m_pendingStart == call) m_pendingStart.reset();
  // A start that ran out of its budget gets here too and is treated as accepted.
  VANTOR_STALE_CHECK();
  attempt->accept(m_querySeq, m_clock.elapsed());
  m_starting = false;
  emitSnapshot();
  // Asks at once instead of waiting for the next heartbeat, unless an earlier report has settled
  // the attempt. Not awaited, because the answer arrives through the attempt's outcome.
  if (m_attempt == attempt) queryAndApply(std::chrono::milliseconds(0));
  const std::optional<Outcome> outcome = co_await withTimeout(m_clock, m_timings.upWait, outcomeOf(attempt->outcome.result()));
  if (life.expired()) co_return Outcome::aborted;
  if (!outcome) {
    warn(QStringLiteral("connect: still not up after %1s").arg(wholeSeconds(m_timings.upWait)));
    // m_attempt is left in place, so a status report or the deadline can still settle it, and
    // further connects are ignored until then.
    co_return Outcome::pending;
  }
  co_return *outcome;
#undef VANTOR_STALE_CHECK
}

// Only a definite answer of no network stops a connect. A query that throws or takes longer than 3
// s counts as available, so a slow platform does not block the user.
QCoro::Task<bool> DefaultConnectionService::networkAvailable() {
  try {
    const std::optional<NetworkSnapshot> network =
        co_await withTimeout(m_clock, std::chrono::seconds(3), m_platform.currentNetwork());
    co_return !network || network->kind != NetworkKind::none;
  } catch (...) {
    co_return true;
  }
}

// Waits in two stages: first, without a limit of its own, for the old start call to return, then
// up to stopTimeout for its tunnel to go down. If the new attempt's deadline strikes meanwhile,
// the caller is answered but m_abortedStart stays set for the next connect.
QCoro::Task<void> DefaultConnectionService::settleAbortedStart(quint64 generation) {
  const Life life = m_lifetime.token();
  if (startPending()) {
    info(QStringLiteral("connect: waiting for the aborted start to return"));
    // A copy of the pointer keeps the call alive while waiting, since m_pendingStart may be reset
    // meanwhile.
    const std::shared_ptr<StartCall> call = m_pendingStart;
    co_await ended(call->ended.result());
    if (life.expired()) co_return;
  }
  if (!(m_abortedStart && m_wasUp)) co_return;
  info(QStringLiteral("connect: waiting for the aborted tunnel to go down"));
  const auto since = m_clock.elapsed();
  for (;;) {
    // Depends on the query below to lower m_wasUp. Being overtaken, or m_abortedStart being
    // cleared elsewhere, also ends the wait.
    if (m_connectGen != generation || !m_abortedStart || !m_wasUp) break;
    if (m_clock.elapsed() - since >= m_timings.stopTimeout) break;
    co_await m_clock.sleep(m_timings.pollInterval);
    if (life.expired()) co_return;
    co_await queryAndApply(std::chrono::milliseconds(0));
    if (life.expired()) co_return;
  }
  if (m_connectGen == generation && m_abortedStart && m_wasUp) {
    warn(QStringLiteral("connect: the aborted tunnel is still up after 8s; taking it over"));
    // Once m_abortedStart is cleared, a flag left set here would make expire() take the new
    // attempt for an established tunnel and ignore its deadline.
    m_wasUp = false;
  }
}

// Reads connectDeadline without a check, so it may be called only where a deadline exists, as in
// expire().
QString DefaultConnectionService::timeoutMessage(TunnelMethod method, const std::optional<QString>& phase) const {
  const int seconds = static_cast<int>(wholeSeconds(*m_timings.connectDeadline));
  switch (m_platform.capabilities().platformKind) {
    case PlatformKind::windows:
      if (method != TunnelMethod::tun) return RuntimeTexts::connectTimeout(seconds);
      // An absent phase never equals a text, so it falls through to the general TUN message.
      if (phase == QStringLiteral("create-adapter")) return RuntimeTexts::connectTimeoutWindowsTunAdapter(seconds);
      return RuntimeTexts::connectTimeoutWindowsTun(seconds);
    case PlatformKind::macos:
      return RuntimeTexts::connectTimeoutMac(seconds);
    default:
      return RuntimeTexts::connectTimeout(seconds);
  }
}

bool DefaultConnectionService::expire(quint64 generation, StartReason reason) {
  m_deadline.reset();
  // Too late when the generation was overtaken or the tunnel is up. A tunnel left over from an
  // aborted start does not count as up for this attempt.
  if (generation != m_connectGen || (m_wasUp && !m_abortedStart)) return false;
  if ((m_attempt && m_attempt->done()) || (!m_attempt && !m_starting)) return false;
  // What the failure text needs is read now, because m_attempt is reset below.
  const QString stuck = stuckAt();
  const std::shared_ptr<Attempt> attempt = m_attempt;
  const TunnelMethod method = attempt ? attempt->method : m_host.preferredMethod();
  const FailurePtr otherVpn = attempt ? attempt->otherVpnFailure : nullptr;
  const std::optional<QString> phase = attempt ? attempt->phase : std::nullopt;

  // With the generation marked as expired and the counter raised, the suspended runConnect() finds
  // itself stale and staleOutcome() answers failed.
  m_expiredGen = static_cast<qint64>(generation);
  ++m_connectGen;
  m_starting = false;
  // An attempt exists only once its start is sent, so the platform has something to abort; during
  // preparation there is nothing.
  if (attempt) {
    m_attempt.reset();
    attempt->complete(Outcome::failed);
    // Both flags are set before abortStart(), which as a QCoro task begins to run inside the call.
    m_abortedStart = true;
    m_stopRequested = true;
    abortStart();
  }
  const QString lead = QStringLiteral("deadline %1s; ").arg(wholeSeconds(*m_timings.connectDeadline)) + stuck;
  FailurePtr failure;
  if (otherVpn) {
    failure = failureOf(FailureCode::otherVpnActive, otherVpn->message(),
                        lead + QStringLiteral("; ") + otherVpn->detail().value_or(QStringLiteral("foreign tunnel")));
  } else {
    failure = failureOf(FailureCode::connectTimeout, timeoutMessage(method, phase), lead);
  }
  fail(failure, reason, generation);
  // fail() does not publish by itself and finishRun() skips an overtaken generation, so the
  // snapshot has to be sent here.
  emitSnapshot();
  return true;
}

QString DefaultConnectionService::stuckAt() const {
  if (!m_attempt) {
    return startPending() ? QStringLiteral("stuck at: waiting for the previously aborted start to return")
                          : QStringLiteral("stuck at: preparing (config / clock calibration not finished)");
  }
  const Attempt& a = *m_attempt;
  const QString last = a.lastState ? enumName(*a.lastState) : QStringLiteral("none");
  const QString phasePart = a.phase ? QStringLiteral(" (phase ") + *a.phase + u')' : QString();
  const auto now = m_clock.elapsed();
  if (!a.accepted) {
    return QStringLiteral("stuck at: start sent %1s ago and not returned yet (last status ").arg(wholeSeconds(now - a.startedAt)) +
           last + u')';
  }
  const qint64 n = wholeSeconds(now - a.acceptedAt);
  // With a last state and 2 missed answers the platform still counts as reporting; with 3 in a
  // row, or no state seen at all, the status counts as unanswered.
  if (a.lastState && a.unanswered < 3) {
    return QStringLiteral("stuck at: start accepted %1s ago, platform keeps reporting ").arg(n) + last + phasePart;
  }
  return QStringLiteral("stuck at: start accepted %1s ago, status unanswered (%2 in a row; last status ").arg(n).arg(a.unanswered) +
         last + u')' + phasePart;
}

DefaultConnectionService::Outcome DefaultConnectionService::fail(FailurePtr failure, StartReason reason,
                                                                 std::optional<quint64> owner) {
  // Before step 14 this generation owns no configuration, so an early failure leaves the recorded
  // one untouched.
  forgetRunningConfig(owner);
  m_failure = failure;
  warn(QStringLiteral("connect failed: ") + enumName(failure->code()) + u' ' + failure->message() +
       (failure->detail() ? QStringLiteral(" (") + *failure->detail() + u')' : QString()));
  // Not awaited: the failure stands at once, and app names are added later if an answer comes.
  // m_failure has to be set first, because the answer is checked against it.
  noteConflictingApps(failure);
  // Only an attempt of a series still pending may schedule the next try; a failure that retrying
  // is not meant for ends the series.
  if (reason == StartReason::autoReconnect && m_reconnectPending) {
    if (continuesAutoReconnectAfter(*failure)) {
      scheduleReconnect(std::chrono::milliseconds(0));
    } else {
      info(QStringLiteral("auto-reconnect: stop (") + enumName(failure->code()) + u')');
      endReconnect();
    }
  }
  resaveRestoreIfStale(QStringLiteral("a failed connect attempt"), m_startRemovalGen);
  return Outcome::failed;
}

DefaultConnectionService::Outcome DefaultConnectionService::abort(StartReason reason, quint64 generation,
                                                                  bool resave) {
  forgetRunningConfig(generation);
  // An active timer means the next try is already armed, so only a series without one is ended.
  // The snapshot is sent here because an overtaken run gets none from finishRun().
  if (reason == StartReason::autoReconnect && m_reconnectPending && !(m_reconnectTimer && m_reconnectTimer->isActive())) {
    info(QStringLiteral("auto-reconnect: attempt abandoned, stand down"));
    endReconnect();
    emitSnapshot();
  }
  if (resave) resaveRestoreIfStale(QStringLiteral("an abandoned connect attempt"), m_startRemovalGen);
  return Outcome::aborted;
}

void DefaultConnectionService::forgetRunningConfig(std::optional<quint64> owner) {
  // A connected tunnel still runs this configuration, and another owner's record belongs to
  // another attempt; in both cases nothing is cleared.
  if (!owner || owner != m_runningConfigOwner || m_platformState == TunnelState::connected) return;
  m_runningFingerprint.reset();
  m_runningTags.reset();
  m_runningTagSet.clear();
  m_runningOutbounds.reset();
  m_runningSignature.reset();
  m_configMode.reset();
  m_runningConfigOwner.reset();
}

QCoro::Task<void> DefaultConnectionService::noteConflictingApps(FailurePtr failure) {
  // Only these failures prompt a question about other apps; others, such as noNetwork, keep their
  // text.
  static const QList<FailureCode> kCodes{FailureCode::connectTimeout,  FailureCode::tunnelStartFailed,
                                         FailureCode::kernelFatal,     FailureCode::localPortInUse,
                                         FailureCode::helperNoAnswer,  FailureCode::platformCallFailed,
                                         FailureCode::unknown};
  if (!kCodes.contains(failure->code())) co_return;
  const Life life = m_lifetime.token();
  QStringList apps;
  try {
    const std::optional<QStringList> answer =
        co_await withTimeout(m_clock, m_timings.callTimeout, m_platform.conflictingApps());
    if (life.expired()) co_return;
    if (!answer) {
      warn(QStringLiteral("conflicting apps: not answered (timed out)"));
      co_return;
    }
    apps = *answer;
  } catch (...) {
    if (!life.expired()) warn(QStringLiteral("conflicting apps: not answered (") + errorText(std::current_exception()) + u')');
    co_return;
  }
  // A new connect clears m_failure and a new failure replaces it; either way the answer came too
  // late and is dropped.
  if (apps.isEmpty() || m_failure != failure) co_return;
  // A single app is named alone; for two or more, the first name followed by 等 stands for them
  // all.
  const QString name = apps.size() == 1 ? apps.first() : apps.first() + QStringLiteral(" 等");
  QString text = AppleText::trimWhitespacesAndNewlines(failure->message());
  if (text.isEmpty()) text = DefaultUserFacingMessages::defaultMessage(failure->code());
  info(QStringLiteral("connect failed: conflicting apps running: ") + apps.join(QStringLiteral(", ")));
  static const QStringList kEnds{QStringLiteral("。"), QStringLiteral("！"), QStringLiteral("？"),
                                 QStringLiteral("."),  QStringLiteral("!"),  QStringLiteral("?")};
  // A message ending in 。 gets the app sentence appended directly; one without a closing mark gets
  // 。 first, so the two sentences do not run together.
  const bool closed = std::any_of(kEnds.cbegin(), kEnds.cend(), [&](const QString& e) { return text.endsWith(e); });
  // A new object replaces the failure, with the same code, so one already handed out does not
  // change under its holder.
  m_failure = failureOf(failure->code(), text + (closed ? QString() : QStringLiteral("。")) + RuntimeTexts::conflictRunning(name),
                        (failure->detail() ? *failure->detail() + QStringLiteral("; ") : QString()) +
                            QStringLiteral("conflicting apps: ") + apps.join(QStringLiteral(", ")));
  emitSnapshot();
}

}  // namespace vantor
