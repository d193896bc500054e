/*
 * Takes the tunnel down and tells callers whether the platform confirmed it. disconnect lets
 * overlapping callers share one run of runDisconnect, which marks the stop, deals with a start
 * still pending, ends the current attempt and then calls stopAndConfirm. That sends the stop and
 * polls through queryAndApply, so the same reports also update the service's state. The stop flags
 * must be set before the first wait, because reports arriving meanwhile are judged by them.
 */
#include "base/async/timeout.h"
#include "core/runtime/default_connection_service_internal.h"

namespace vantor {

using namespace connection_detail;

namespace {

// Takes the result by value so the coroutine holds its own copy while m_disconnectInFlight is
// reset.
QCoro::Task<bool> shared(SharedResult<bool> result) { co_return co_await result; }

}  // namespace

QCoro::Task<bool> DefaultConnectionService::disconnect(StopReason reason) {
  // Counted before the early returns, so a user stop that joins a running one counts too.
  if (reason == StopReason::user) ++m_userStops;
  if (m_disconnectInFlight) {
    // Quitting does not join the running disconnect: it sends its own stop, so the platform is
    // told the quitting reason.
    if (reason == StopReason::quitting) co_return co_await stopAndConfirm(reason);
    co_return co_await shared(*m_disconnectInFlight);
  }
  auto owner = std::make_shared<Completer<bool>>();
  // Both members are set before runDisconnect, which starts running at once and may finish and
  // clear them before returning here; hence the wait below uses the local owner.
  m_disconnectInFlight = owner->result();
  m_disconnectOwner = owner;
  runDisconnect(reason, owner);
  co_return co_await shared(owner->result());
}

QCoro::Task<bool> DefaultConnectionService::runDisconnect(StopReason reason, std::shared_ptr<Completer<bool>> owner) {
  const Life life = m_lifetime.token();
  bool ok = false;
  try {
    m_stopRemovalGen = m_host.removalGeneration();
    m_resaveOnStop = reason != StopReason::removingSubscription && reason != StopReason::reconnecting;
    if (reason == StopReason::user) incident(UserStoppedIncident{});
    cancelDeadline();
    if (m_starting) {
      // A new generation makes the one held by the start in progress stale.
      ++m_connectGen;
      m_starting = false;
    }
    m_stopping = true;
    m_stopRequested = true;
    emitSnapshot();

    if (startPending()) {
      if (abortsStartOnUserStop(reason)) abortStart();
      const bool skipWait = reason == StopReason::quitting && m_platform.capabilities().platformKind == PlatformKind::android;
      if (!skipWait) {
        // The local copy keeps the call alive during the wait. Stopping only after it ends keeps a
        // late start from bringing the tunnel up behind the stop.
        const std::shared_ptr<StartCall> call = m_pendingStart;
        co_await shared(call->ended.result());
        if (life.expired()) co_return false;
      }
    }
    endReconnect(true);
    if (auto attempt = std::exchange(m_attempt, nullptr)) attempt->complete(Outcome::aborted);
    m_failure.reset();
    setNote(std::nullopt);
    m_meter.follow(false);
    emitSnapshot();
    info(QStringLiteral("disconnect: begin (") + enumName(reason) + u')');
    if (reason == StopReason::user) {
      co_await m_guard.noteUserAction();
      if (life.expired()) co_return false;
    }

    ok = co_await stopAndConfirm(reason);
    if (life.expired()) co_return false;
    m_stopping = false;
    // If the stop is unconfirmed and the last state is not connected, the flag stays so that a
    // later down report counts as requested. If the tunnel is still connected the request is over,
    // and a later drop is treated as a real one.
    if (ok || m_platformState == TunnelState::connected) m_stopRequested = false;
    emitSnapshot();
    info(QStringLiteral("disconnect: ") + (ok ? QStringLiteral("confirmed") : QStringLiteral("not confirmed")));
    if (m_resaveOnStop) {
      resaveRestoreIfStale(QStringLiteral("disconnecting"), m_stopRemovalGen);
      // Without confirmation the flag stays set, so the late down report resaves again.
      if (ok) m_resaveOnStop = false;
    }
  } catch (...) {
    if (!life.expired()) {
      m_stopping = false;
      emitSnapshot();
      warn(QStringLiteral("disconnect threw: ") + errorText(std::current_exception()));
    }
    ok = false;
  }
  // Cleared before completing, so a caller that wakes and disconnects again starts a new run. The
  // completion itself happens even when the service is gone, or waiters would hang.
  if (!life.expired() && m_disconnectOwner == owner) {
    m_disconnectOwner.reset();
    m_disconnectInFlight.reset();
  }
  owner->complete(ok);
  co_return ok;
}

// Limited to TUN starts on Windows with no abort already open. Any reason except reconnecting
// qualifies, quitting included.
bool DefaultConnectionService::abortsStartOnUserStop(StopReason reason) const {
  if (m_platform.capabilities().platformKind != PlatformKind::windows) return false;
  if (reason == StopReason::reconnecting || m_abortedStart) return false;
  const TunnelMethod method = m_attempt ? m_attempt->method : m_host.preferredMethod();
  return method == TunnelMethod::tun;
}

QCoro::Task<bool> DefaultConnectionService::stopAndConfirm(StopReason reason) {
  const Life life = m_lifetime.token();
  // Taken before the stop call, so its waiting time and the polling share one stopTimeout.
  const auto t0 = m_clock.elapsed();
  bool accepted = false;
  try {
    const std::optional<bool> answer = co_await withTimeout(m_clock, m_timings.stopTimeout, m_platform.stop(reason));
    accepted = answer.value_or(false);
  } catch (...) {
    if (life.expired()) co_return false;
    const std::exception_ptr error = std::current_exception();
    if (const FailurePtr failure = asFailure(error)) {
      // A cancelled stop is not shown as an error, but polling still follows.
      if (failure->code() != FailureCode::cancelled) m_failure = failure;
    } else {
      warn(QStringLiteral("stop threw: ") + errorText(error));
      m_failure = std::make_shared<VantorFailure>(FailureCode::platformCallFailed, QString(), errorText(error));
    }
  }
  if (life.expired()) co_return false;
  for (;;) {
    // Sampled before the query: when quitting with a start pending, a down report may only mean
    // the tunnel has not come up yet, so it does not confirm the stop.
    const bool countable = reason != StopReason::quitting || !startPending();
    const std::optional<TunnelStatusReport> report = co_await queryAndApply(std::chrono::milliseconds(0));
    if (life.expired()) co_return false;
    if (countable && report && report->state == TunnelState::disconnected) co_return true;
    // Checked after one query, so a refused stop still succeeds if the tunnel is already down.
    if (!accepted) co_return false;
    if (m_clock.elapsed() - t0 >= m_timings.stopTimeout) co_return false;
    co_await m_clock.sleep(m_timings.pollInterval);
    if (life.expired()) co_return false;
  }
}

// Runs beside runDisconnect, which does not await it and waits for the start call to end instead.
// The answer is only logged.
QCoro::Task<void> DefaultConnectionService::abortStart() {
  const Life life = m_lifetime.token();
  info(QStringLiteral("abortStart: sending"));
  try {
    const std::optional<bool> answer = co_await withTimeout(m_clock, m_timings.stopTimeout, m_platform.abortStart());
    if (life.expired()) co_return;
    if (!answer) {
      warn(QStringLiteral("abortStart failed: no answer within 8s"));
      co_return;
    }
    info(QStringLiteral("abortStart: ") + (*answer ? QStringLiteral("sent") : QStringLiteral("not sent")));
  } catch (...) {
    if (!life.expired()) warn(QStringLiteral("abortStart failed: ") + errorText(std::current_exception()));
  }
}

}  // namespace vantor
