/*
 * Turns platform status answers into the service's connection state. Heartbeats and refreshes meet
 * in queryAndApply, which asks the platform, drops answers overtaken by a newer query and hands
 * the rest to observe. There the reported state is compared with m_wasUp, so coming up, staying up
 * and going down are told apart and sent to onCameUp, noteStillConnected, onDropped or
 * maybeFailAttempt. A coroutine that uses members after a suspension takes a lifetime token first
 * and tests it on resuming, because the service may be gone by then.
 */
#include <algorithm>

#include "base/async/timeout.h"
#include "core/model/apple_text.h"
#include "core/runtime/default_connection_service_internal.h"
#include "core/runtime/runtime_texts.h"

namespace vantor {

using namespace connection_detail;

namespace {

const QString kStatusStartFailed = QStringLiteral("隧道没能启动，原因见诊断日志。");
const QString kStatusSuspended = QStringLiteral("已暂停自动重连：隧道在短时间内被系统反复中断。请手动重新连接。");

QString failureLine(const VantorFailure& f) {
  return enumName(f.code()) + u' ' + f.message() + (f.detail() ? QStringLiteral(" (") + *f.detail() + u')' : QString());
}

}  // namespace

// Returns the larger of the wall and monotonic time since the last beat, as a monotonic clock may
// pause during sleep and a wall clock can be set back. With wall +600000 ms and monotonic +5000 ms
// the result is 600000; with the wall clock moved back an hour it is 5000. The first call only
// sets the baseline and returns 0.
std::chrono::milliseconds DefaultConnectionService::beat() {
  const Beat now{m_clock.wallMs(), m_clock.elapsed()};
  const std::optional<Beat> previous = std::exchange(m_lastBeat, now);
  if (!previous) return std::chrono::milliseconds(0);
  const std::chrono::milliseconds wall(now.wallMs - previous->wallMs);
  const auto monotonic = std::chrono::duration_cast<std::chrono::milliseconds>(now.monotonic - previous->monotonic);
  return std::max(wall, monotonic);
}

void DefaultConnectionService::onHeartbeat() {
  // Taken before the busy test so that a skipped tick still moves the baseline; otherwise a slow
  // query would look like a long gap at the next tick.
  const std::chrono::milliseconds gap = beat();
  if (m_heartbeatBusy) return;
  m_heartbeatBusy = true;
  heartbeatQuery(gap);
}

QCoro::Task<void> DefaultConnectionService::heartbeatQuery(std::chrono::milliseconds gap) {
  const Life life = m_lifetime.token();
  co_await queryAndApply(gap);
  if (!life.expired()) m_heartbeatBusy = false;
}

// Measures the gap from the last heartbeat without replacing m_lastBeat, so the next heartbeat
// still sees its full interval.
QCoro::Task<void> DefaultConnectionService::refreshFromSystem() {
  std::chrono::milliseconds gap(0);
  if (m_lastBeat) {
    const std::chrono::milliseconds wall(m_clock.wallMs() - m_lastBeat->wallMs);
    gap = std::max(wall, std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.elapsed() - m_lastBeat->monotonic));
  }
  co_await queryAndApply(gap);
}

QCoro::Task<std::optional<TunnelStatusReport>> DefaultConnectionService::queryAndApply(std::chrono::milliseconds gap) {
  const Life life = m_lifetime.token();
  // Numbers queries in the order they are sent. If 7 and 8 are both in flight and 8 answers first,
  // m_appliedSeq becomes 8 and the late answer to 7 is returned to its caller but never applied.
  const quint64 seq = ++m_querySeq;
  std::optional<TunnelStatusReport> report;
  try {
    const std::optional<std::optional<TunnelStatusReport>> answer =
        co_await withTimeout(m_clock, m_timings.statusTimeout, m_platform.queryStatus());
    // The outer optional is empty on timeout, the inner one when the platform has no report. Both
    // cases, like an exception, leave report empty and count as unanswered.
    if (answer) report = *answer;
  } catch (...) {
    if (!life.expired()) warn(QStringLiteral("queryStatus failed: ") + errorText(std::current_exception()));
  }
  if (life.expired()) co_return report;
  if (!report) {
    if (m_attempt) m_attempt->noteUnanswered();
    co_return std::nullopt;
  }
  if (seq >= m_appliedSeq) {
    m_appliedSeq = seq;
    observe(*report, gap, seq);
  }
  co_return report;
}

void DefaultConnectionService::observe(const TunnelStatusReport& report, std::chrono::milliseconds gap, quint64 seq) {
  // Both old values are read before the members change, because the branches below depend on the
  // transition and not on the new state alone.
  const bool first = !m_statusSeen;
  const bool wasUpBefore = m_wasUp;
  m_statusSeen = true;
  m_platformState = report.state;
  // Must precede the switch, whose branches may release m_attempt.
  if (m_attempt) m_attempt->noteReport(report);
  switch (report.state) {
    case TunnelState::disconnected:
      m_wasUp = false;
      if (first) consumeColdStartLeftovers(report);
      // A drop of a running tunnel comes before the attempt check, so the report that ends an old
      // session does not also fail a new attempt; a later down report can.
      if (wasUpBefore) {
        onDropped(report, gap);
      } else if (m_attempt) {
        // Reached for a stop that disconnect could not confirm in its own waiting time. The resave
        // flag is cleared before use so the resave happens once.
        maybeFailAttempt(m_attempt, report, seq);
      } else if (m_stopRequested && !m_stopping && !m_abortedStart) {
        m_stopRequested = false;
        info(QStringLiteral("tunnel down (requested, confirmed late)"));
        if (m_resaveOnStop) {
          m_resaveOnStop = false;
          resaveRestoreIfStale(QStringLiteral("disconnecting (confirmed late)"), m_stopRemovalGen);
        }
      }
      // A start still pending could yet bring the tunnel up, so the abort stays open until that
      // call has ended.
      if (m_abortedStart && !startPending()) settleAbort(wasUpBefore);
      break;
    case TunnelState::connecting:
      if (m_attempt && m_attempt->accepted && m_attempt->acceptSeq < seq) m_attempt->sawConnecting = true;
      break;
    case TunnelState::connected:
      m_wasUp = true;
      if (wasUpBefore) {
        noteStillConnected(report);
      } else {
        onCameUp(report, m_attempt);
      }
      break;
    // m_wasUp stays as it was, so the disconnected report that follows is still seen as the end of
    // a running tunnel.
    case TunnelState::disconnecting:
      break;
  }
  emitSnapshot();
}

void DefaultConnectionService::noteStillConnected(const TunnelStatusReport& report) {
  // The strict comparison with 59,999,999 µs lets exactly 60 s pass. Until then the try count
  // survives, so a tunnel that flaps every few seconds keeps adding to it.
  if (m_reconnectTries > 0 && m_connectedSince &&
      wallNow() - *m_connectedSince > std::chrono::microseconds(59'999'999)) {
    info(QStringLiteral("auto-reconnect: stable for 60s, tries reset"));
    m_reconnectTries = 0;
  }
  // While a switch is in flight the reported tag is ignored, so it cannot overwrite m_runningTag
  // midway.
  if (m_switchesInFlight == 0 && report.activeTag) m_runningTag = report.activeTag;
}

// Handles the step from not up to up. The attempt is null when the tunnel came up without one of
// this service's attempts, and it is passed by value so that it outlives m_attempt.reset() below.
void DefaultConnectionService::onCameUp(const TunnelStatusReport& report, std::shared_ptr<Attempt> attempt) {
  const TimePoint now = wallNow();
  if (m_abortedStart && !m_stopping) {
    // Set before the stop is sent, so the coming down report is handled as requested and causes no
    // note or reconnect.
    m_stopRequested = true;
    warn(QStringLiteral("tunnel came up after the connect deadline gave up on it; stopping it"));
    stopAbortedTunnel();
    return;
  }
  const bool ours = attempt != nullptr;
  if (ours) {
    m_attempt.reset();
    attempt->complete(Outcome::connected);
    cancelDeadline();
    m_restoreSignature = m_runningSignature;
    if (m_restoreSignature) m_restoreDirty = false;
  }
  ++m_connectionSerial;
  m_kernelMode.reset();
  incident(TunnelCameUpIncident{});
  // During a disconnect only the start time is kept, which onDropped needs; persisting, metering
  // and reloading would be undone at once.
  if (m_stopping) {
    m_connectedSince = now;
    return;
  }
  m_stopRequested = false;
  const TimePoint since = ours ? now : resolveConnectedSince(report.connectedSince, now);
  m_connectedSince = since;
  // Only a TUN tunnel can outlive the app. A quick-mode kernel ends with it, so a quick session keeps
  // no up time for the next run to read as a tunnel that went down while the app was away.
  const TunnelMethod method = ours ? attempt->method : m_host.preferredMethod();
  if (method == TunnelMethod::tun) persistInt(QString::fromLatin1(kConnectedSinceKey), epochMsFloor(since));
  // The reported tag wins over the attempt's target. With neither, m_runningTag keeps its value.
  if (report.activeTag) {
    m_runningTag = report.activeTag;
  } else if (ours) {
    m_runningTag = attempt->targetTag;
  }
  endReconnect(false);
  m_meter.follow(true, m_connectedSince);
  m_effectiveMode = m_desiredMode;
  info(QStringLiteral("tunnel up (") + (ours ? enumName(attempt->reason) : QStringLiteral("system")) + u')' +
       (m_runningTag ? QStringLiteral(" on ") + *m_runningTag : QString()));
  if (ours && report.activeTag && *report.activeTag != attempt->targetTag) {
    warn(QStringLiteral("notice: ") + RuntimeTexts::startupNodeMismatch(attempt->targetTag));
  }
  // Without hot reload, a tunnel from our own attempt is taken to run in m_configMode, so the mode
  // is pushed only if m_desiredMode has since moved on. A tunnel we did not start has an unknown
  // mode and gets the push regardless.
  const bool hotReload = m_platform.capabilities().hotReload;
  if (ours && !hotReload) m_kernelMode = m_configMode;
  if (!ours || (!hotReload && m_configMode != m_desiredMode)) {
    pushModeSeries(m_connectionSerial);
  }
  // A signature that differs from the current rules means they changed after the running
  // configuration was recorded.
  const ReloadTrigger trigger = m_runningSignature && *m_runningSignature != m_host.currentRulesSignature()
                                    ? ReloadTrigger::rulesChanged
                                    : ReloadTrigger::tunnelCameUp;
  reload(trigger);
}

// Tries the reported time, then the stored one, then now. Times in the future are passed over,
// since they would give a negative running time.
TimePoint DefaultConnectionService::resolveConnectedSince(std::optional<TimePoint> reported, TimePoint now) const {
  if (reported && *reported <= now) return *reported;
  if (const std::optional<TimePoint> stored = storedConnectedSince(); stored && *stored <= now) return *stored;
  return now;
}

std::optional<TimePoint> DefaultConnectionService::storedConnectedSince() const {
  // Stored values are outside input: only times from the epoch to the year 10000 count.
  constexpr qint64 kYear10000Ms = 253'402'300'800'000;
  const std::optional<qint64> stored = m_store.getInt(QString::fromLatin1(kConnectedSinceKey));
  if (!stored || *stored < 0 || *stored >= kYear10000Ms) return std::nullopt;
  return timeFromEpochMs(*stored);
}

void DefaultConnectionService::maybeFailAttempt(const std::shared_ptr<Attempt>& attempt,
                                                const TunnelStatusReport& report, quint64 seq) {
  // An answer to a query numbered at or below acceptSeq may describe the time before the start was
  // accepted, so it proves nothing about this attempt.
  if (!attempt->accepted || attempt->acceptSeq >= seq) return;
  // Right after acceptance the platform may still report down. Unless connecting was already seen,
  // that is tolerated up to and including acceptGrace.
  if (!attempt->sawConnecting && m_clock.elapsed() - attempt->acceptedAt <= m_timings.acceptGrace) return;
  // observe passes m_attempt itself by reference, so the reset below also empties the parameter;
  // this copy keeps the attempt alive for the calls that follow.
  const std::shared_ptr<Attempt> decided = attempt;
  m_attempt.reset();
  if (report.dropFailure && report.dropFailure->code() == FailureCode::cancelled) {
    info(QStringLiteral("connect: the platform reports this attempt was stopped from outside; standing down"));
    decided->complete(Outcome::aborted);
    abort(decided->reason, decided->generation, true);
    return;
  }
  decided->complete(Outcome::failed);
  fail(startFailure(report.dropFailure), decided->reason, decided->generation);
}

// Maps a platform failure to what the user sees. Both kernel codes become kernelFatal with the
// foreground wording, and the generic codes get the fixed start sentence with the original message
// moved into the detail. Other codes pass through unchanged, and null gives the fixed sentence
// without detail.
FailurePtr DefaultConnectionService::startFailure(const FailurePtr& failure) const {
  if (!failure) return std::make_shared<VantorFailure>(FailureCode::tunnelStartFailed, kStatusStartFailed);
  switch (failure->code()) {
    case FailureCode::kernelFatal:
    case FailureCode::kernelFatalInBackground:
      return std::make_shared<VantorFailure>(FailureCode::kernelFatal, fatalSentence(*failure, false), failure->detail());
    case FailureCode::tunnelStartFailed:
    case FailureCode::tunnelDroppedBySystem:
    case FailureCode::platformCallFailed:
    case FailureCode::unknown:
      return std::make_shared<VantorFailure>(FailureCode::tunnelStartFailed, kStatusStartFailed, failure->message());
    default:
      return failure;
  }
}

QString DefaultConnectionService::fatalSentence(const VantorFailure& failure, bool background) {
  QString s = AppleText::trimWhitespacesAndNewlines(failure.message());
  // Text that already starts with this word is taken as a full sentence and returned without the
  // kernel wrapping, whatever the background flag says.
  if (s.startsWith(QStringLiteral("隧道"))) return s;
  if (s.isEmpty()) s = QStringLiteral("未知原因");
  return background ? RuntimeTexts::kernelFatalInBackground(s) : RuntimeTexts::kernelFatal(s);
}

void DefaultConnectionService::clearConnectedState() {
  m_connectedSince.reset();
  m_runningTag.reset();
  m_effectiveMode = m_desiredMode;
  // Without this removal the next launch would read the stored time as a tunnel that went down
  // while the app was away.
  persistRemove(QString::fromLatin1(kConnectedSinceKey));
  m_meter.follow(false);
}

void DefaultConnectionService::onDropped(const TunnelStatusReport& report, std::chrono::milliseconds gap) {
  std::optional<std::chrono::microseconds> ranFor;
  // Must be computed before clearConnectedState resets m_connectedSince.
  if (m_connectedSince) ranFor = wallNow() - *m_connectedSince;
  clearConnectedState();
  if (m_stopRequested) {
    m_stopRequested = false;
    info(QStringLiteral("tunnel down (requested)"));
    // While m_stopping is set, runDisconnect does the resave itself.
    if (!m_stopping && m_resaveOnStop) {
      m_resaveOnStop = false;
      resaveRestoreIfStale(QStringLiteral("disconnecting (confirmed late)"), m_stopRemovalGen);
    }
    return;
  }
  const FailurePtr f = report.dropFailure;
  const DropVerdict verdict = DropVerdict::classify(f);
  info(QStringLiteral("tunnel down: ") + enumName(verdict.kind) + (f ? u' ' + failureLine(*f) : QString()));
  // Clears the old error before describeDrop, which may set a new one for this drop.
  if (m_failure) {
    info(QStringLiteral("drop clears an earlier runtime error: ") + enumName(m_failure->code()));
    m_failure.reset();
  }
  describeDrop(verdict, f, !m_foreground, ranFor);
  // After a gap longer than dropGap the drop may be old news, so no incident is raised; the note
  // or failure from describeDrop still stands, and reconnecting is still considered.
  if (verdict.notifies() && gap <= m_timings.dropGap) {
    incident(TunnelDroppedIncident{verdict.incidentHint().value_or(DropKindHint::dropped)});
  }
  if (verdict.reconnects()) scheduleReconnect(gap);
}

void DefaultConnectionService::describeDrop(DropVerdict verdict, const FailurePtr& f, bool background,
                                            std::optional<std::chrono::microseconds> ranFor) {
  const QString suffix = ranFor ? RuntimeTexts::ranFor(*ranFor) : QString();
  switch (verdict.kind) {
    case DropKind::intentional:
      break;
    case DropKind::revoked:
      setNote(QStringLiteral("VPN 权限被其他应用接管，这期间流量没有走代理。") + suffix);
      break;
    case DropKind::suspendedByPlatform:
      appendNote();
      break;
    case DropKind::kernelFatal: {
      const bool inBackground = background || (f && f->code() == FailureCode::kernelFatalInBackground);
      // Stands in for a missing failure; its empty message makes fatalSentence use the
      // unknown-reason text.
      const VantorFailure none(FailureCode::kernelFatal, QString());
      m_failure = std::make_shared<VantorFailure>(
          inBackground ? FailureCode::kernelFatalInBackground : FailureCode::kernelFatal,
          fatalSentence(f ? *f : none, inBackground), f ? f->detail() : std::nullopt);
      break;
    }
    case DropKind::helperExited:
      setNote((f && f->code() == FailureCode::coreCrashed
                   ? QStringLiteral("连接服务的内核意外退出了，已自动断开。请重新连接；一直这样请到诊断日志里看详情。")
                   : QStringLiteral("连接服务意外退出，这期间流量没有走代理。")) +
              suffix);
      break;
    case DropKind::killedByOther:
      setNote(QStringLiteral("连接服务的内核被其他程序结束了，已自动断开。请重新连接。") + suffix);
      break;
    case DropKind::dropped:
      setNote(QStringLiteral("上次连接被系统断开，这期间流量没有走代理。") + suffix);
      break;
  }
}

void DefaultConnectionService::appendNote() {
  if (m_note && !m_note->isEmpty()) {
    setNote(*m_note + u'\n' + kStatusSuspended);
  } else {
    setNote(kStatusSuspended);
  }
}

// A stored start time on the first down report means an earlier session never recorded its end.
// The key is removed even without a failure to describe, so the leftover is consumed once. No
// running time is given because the moment of the drop is unknown.
void DefaultConnectionService::consumeColdStartLeftovers(const TunnelStatusReport& report) {
  if (!storedConnectedSince()) return;
  persistRemove(QString::fromLatin1(kConnectedSinceKey));
  if (!report.dropFailure) return;
  info(QStringLiteral("tunnel went down while the app was away: ") + failureLine(*report.dropFailure));
  describeDrop(DropVerdict::classify(report.dropFailure), report.dropFailure, true, std::nullopt);
}

QCoro::Task<void> DefaultConnectionService::stopAbortedTunnel() {
  const Life life = m_lifetime.token();
  bool accepted = false;
  try {
    const std::optional<bool> answer = co_await withTimeout(m_clock, m_timings.stopTimeout, m_platform.stop(StopReason::user));
    accepted = answer.value_or(false);
  } catch (...) {
    if (!life.expired()) warn(QStringLiteral("stop of the aborted tunnel threw: ") + errorText(std::current_exception()));
  }
  if (life.expired()) co_return;
  if (accepted) {
    info(QStringLiteral("stop of the aborted tunnel: accepted"));
    // Not awaited: the query feeds its answer through observe, which settles the abort once the
    // tunnel is down.
    queryAndApply(std::chrono::milliseconds(0));
    co_return;
  }
  if (m_abortedStart && m_platformState == TunnelState::connected) {
    warn(QStringLiteral("stop of the aborted tunnel: not accepted; treating the tunnel as up"));
    m_abortedStart = false;
    m_stopRequested = false;
    // Makes the next connected report count as coming up again, so onCameUp runs its full setup
    // now that m_abortedStart is cleared.
    m_wasUp = false;
    emitSnapshot();
  }
}

void DefaultConnectionService::settleAbort(bool wasUpBefore) {
  m_abortedStart = false;
  // If the tunnel had been up, onDropped has already dealt with the flag; during a disconnect,
  // runDisconnect still needs it.
  if (!wasUpBefore && !m_stopping) m_stopRequested = false;
  info(QStringLiteral("connect deadline: the aborted attempt is settled (tunnel down)"));
}

}  // namespace vantor
