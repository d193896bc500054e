/*
 * Runs automatic reconnects with a single timer. scheduleReconnect picks the delay and arms it;
 * fireReconnect tests the conditions again, asks m_guard for admission and then connects, or arms
 * the timer anew. m_reconnectPending stays set through the whole cycle, so clearing it in
 * endReconnect also stops a fireReconnect that is waiting for the guard.
 */
#include <type_traits>
#include <variant>

#include "core/runtime/default_connection_service_internal.h"

namespace vantor {

using namespace connection_detail;

namespace {

const QString kSuspended = QStringLiteral("已暂停自动重连：隧道在短时间内被系统反复中断。请手动重新连接。");
constexpr std::chrono::seconds kRecheckEvery{2};
constexpr std::chrono::seconds kRecheckFor{30};

// Cuts off fractions, so 1500 ms is logged as 1 s. Used for log lines only.
qint64 delaySeconds(std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

}  // namespace

void DefaultConnectionService::scheduleReconnect(std::chrono::milliseconds gap) {
  if (m_store.getBool(QString::fromLatin1(kAutoReconnectKey)) == false) {
    info(QStringLiteral("auto-reconnect: disabled by preference"));
    endReconnect();
    return;
  }
  // A gap equal to the limit still reconnects; only a longer one ends the cycle.
  if (gap > m_policy.maxHeartbeatGap) {
    info(QStringLiteral("auto-reconnect: heartbeat gap %1ms, we did not see what happened; not reconnecting").arg(gap.count()));
    endReconnect();
    return;
  }
  // An attempt is already planned. Keeping it avoids using up a second try for the same outage.
  if (m_reconnectTimer && m_reconnectTimer->isActive()) return;
  if (!mayStillReconnect()) {
    endReconnect();
    return;
  }
  // Zero-based index into retryDelays, which must hold at least attempts() entries. Example with
  // three attempts: tries 0 takes delay 0 and is reported as attempt 1; tries 3 gives up.
  const int k = m_reconnectTries;
  if (k >= m_policy.attempts()) {
    giveUp(QStringLiteral("tried %1 times").arg(m_policy.attempts()));
    return;
  }
  const std::chrono::milliseconds delay = m_policy.retryDelays[static_cast<std::size_t>(k)];
  m_reconnectTries = k + 1;
  m_reconnectPending = true;
  m_reconnectWait = ReconnectWait{k + 1, wallNow() + delay};
  info(QStringLiteral("auto-reconnect: attempt %1/%2 in %3s").arg(k + 1).arg(m_policy.attempts()).arg(delaySeconds(delay)));
  armReconnectTimer(delay, k + 1, std::chrono::milliseconds(0));
  emitSnapshot();
}

bool DefaultConnectionService::mayStillReconnect() {
  // Both are needed: a blocking plan without a recorded failure does not stop the reconnect.
  if (m_failure && m_host.planBlocks()) {
    info(QStringLiteral("auto-reconnect: plan expired / exhausted, stop"));
    return false;
  }
  if (!m_host.connectionTarget()) {
    info(QStringLiteral("auto-reconnect: no connection target, stop"));
    return false;
  }
  return true;
}

// waited is the busy time already spent on this attempt; it travels through the timer to the next
// fireReconnect.
void DefaultConnectionService::armReconnectTimer(std::chrono::milliseconds delay, int attempt,
                                                 std::chrono::milliseconds waited) {
  const Life life = m_lifetime.token();
  m_reconnectTimer = m_clock.singleShot(delay, [this, life, attempt, waited] {
    if (!life.expired()) fireReconnect(attempt, waited);
  });
}

QCoro::Task<void> DefaultConnectionService::fireReconnect(int attempt, std::chrono::milliseconds waited) {
  const Life life = m_lifetime.token();
  m_reconnectTimer.reset();
  if (!m_reconnectPending) co_return;
  const bool disabled = m_store.getBool(QString::fromLatin1(kAutoReconnectKey)) == false;
  // After an aborted start, a requested stop or a connected state does not count as being
  // overtaken.
  const bool overtaken = !m_abortedStart && (m_stopRequested || m_platformState == TunnelState::connected);
  if (disabled || overtaken || !mayStillReconnect()) {
    info(QStringLiteral("auto-reconnect: conditions changed, stand down"));
    endReconnect();
    emitSnapshot();
    co_return;
  }
  // A passing obstacle postpones the attempt instead of ending the cycle.
  if (reconnectBlockedForNow()) {
    if (!recheckReconnectLater(attempt, waited)) {
      info(QStringLiteral("auto-reconnect: still busy after 30s, stand down"));
      endReconnect();
      emitSnapshot();
    }
    co_return;
  }
  // Read before admit(), so that the incident below is reported only when suppression was not
  // already in force.
  const bool wasSuppressed = m_guard.suppressed();
  const ReconnectDecision decision = co_await m_guard.admit(wallNow());
  if (life.expired() || !m_reconnectPending) co_return;

  // The guard's wait keeps the attempt number and leaves m_reconnectTries alone, so it uses up no
  // try. The busy time starts again at zero.
  if (const auto* backOff = std::get_if<ReconnectBackOff>(&decision)) {
    info(QStringLiteral("auto-reconnect: guard says wait %1s more").arg(delaySeconds(backOff->delay)));
    m_reconnectWait = ReconnectWait{attempt, wallNow() + backOff->delay};
    armReconnectTimer(backOff->delay, attempt, std::chrono::milliseconds(0));
    emitSnapshot();
    co_return;
  }
  if (const auto* giveUpDecision = std::get_if<ReconnectGiveUp>(&decision)) {
    giveUp(QStringLiteral("guard: %1 auto starts within %2s")
               .arg(giveUpDecision->recentStarts)
               .arg(DefaultReconnectGuard::kWindow.count()));
    if (!wasSuppressed) incident(ReconnectPausedIncident{});
    co_return;
  }
  m_reconnectWait.reset();
  info(QStringLiteral("auto-reconnect: attempt %1 starts").arg(attempt));
  const Outcome outcome = co_await connectWithOutcome(StartReason::autoReconnect);
  if (life.expired()) co_return;
  // The attempt was not taken and no other timer is running, so without a new check the cycle
  // would stay pending for good.
  if (outcome == Outcome::ignored && m_reconnectPending && !(m_reconnectTimer && m_reconnectTimer->isActive())) {
    // The time already waited counts: a service that keeps turning busy again is given up on after 30 s.
    if (!recheckReconnectLater(attempt, waited)) {
      info(QStringLiteral("auto-reconnect: attempt %1 was not taken, stand down").arg(attempt));
      endReconnect();
      emitSnapshot();
    }
  }
}

bool DefaultConnectionService::recheckReconnectLater(int attempt, std::chrono::milliseconds waited) {
  // Example: the first call has waited 0 s and arms a check carrying 2 s. The call with 28 s arms
  // the last one, and at 30 s it returns false, which leaves ending the cycle to the caller.
  if (waited >= kRecheckFor) return false;
  info(QStringLiteral("auto-reconnect: busy (tunnel ") + enumName(m_platformState) + QStringLiteral("), look again in 2s"));
  m_reconnectWait = ReconnectWait{attempt, wallNow() + kRecheckEvery};
  armReconnectTimer(kRecheckEvery, attempt, waited + kRecheckEvery);
  emitSnapshot();
  return true;
}

void DefaultConnectionService::giveUp(const QString& reason) {
  info(QStringLiteral("auto-reconnect: give up (") + reason + u')');
  // Ends the cycle before the snapshot, so that it shows the failure without a planned wait. The
  // reason goes only to the log.
  endReconnect();
  m_failure = std::make_shared<VantorFailure>(FailureCode::autoReconnectSuspended, kSuspended);
  emitSnapshot();
}

void DefaultConnectionService::endReconnect(bool resetTries) {
  m_reconnectTimer.reset();
  m_reconnectWait.reset();
  m_reconnectPending = false;
  // With resetTries false the count survives, and the next scheduleReconnect goes on with the
  // following delay.
  if (resetTries) m_reconnectTries = 0;
}

}  // namespace vantor
