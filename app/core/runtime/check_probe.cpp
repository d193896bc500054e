/*
 * Measures the latency of a set of tags on request, sharing the platform's one URL-test slot with
 * the regular rounds. run either follows a round already in flight or records a new id in m_active
 * and lets measure prepare, start and poll a test of its own. Losing that id, through a connection
 * change, clear() or a newer run, is how a probe learns that it must stop. The coroutines can
 * outlive this object, so they test the lifetime token after a wait before they touch members
 * again.
 */
#include "core/runtime/check_probe.h"

#include <exception>
#include <utility>

#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/timeout.h"
#include "base/async/unawaited.h"
#include "core/contracts/clock_calibrator.h"
#include "core/contracts/connection_host.h"
#include "core/contracts/connection_service.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/runtime/default_latency_service.h"
#include "core/runtime/network_query.h"

namespace vantor {

namespace {

const QString kCheckProbeTag = QStringLiteral("latency");

qint64 probeNowUs(const Clock& clock) { return clock.elapsed().count(); }

}  // namespace

CheckProbe::CheckProbe(Inputs inputs) : m_in(std::move(inputs)) {}

ConnectionLayerPhase CheckProbe::phase() const { return m_in.connection.snapshot().phase; }

// Nobody waits for the cancellation, so it can be called from plain functions.
void CheckProbe::cancelTest() { runUnawaited(m_in.platform.cancelPreconnectUrlTest()); }

void CheckProbe::onConnectionChanged(ConnectionLayerPhase now) {
  // Only a probe holding an id is stopped; a call that merely follows a round has none and goes
  // on.
  if ((now != ConnectionLayerPhase::on && now != ConnectionLayerPhase::disconnecting) || !m_active) return;
  m_in.log.info(kCheckProbeTag, QStringLiteral("tunnel state changed during a check probe; probe stopped"));
  // The id goes first, so the suspended measure finds it gone when it resumes and leaves the slot
  // alone.
  m_active.reset();
  cancelTest();
}

void CheckProbe::clear() {
  if (!m_active) return;
  m_active.reset();
  // During a round the slot is the round's, and cancelling would end the wrong test.
  if (!m_in.roundInFlight()) cancelTest();
}

// Ends at the poll period or on cancellation, whichever comes first. A cancel ends it normally,
// without an exception, so callers must test the token afterwards.
QCoro::Task<void> CheckProbe::pause(CancelToken cancel) {
  Completer<void> done;
  const TimerHandle timer =
      m_in.clock.singleShot(DefaultLatencyService::kPollPeriod,
                            [done, unfired = failWhenDropped(done)]() mutable { done.complete(); });
  const Subscription cancelled = cancel.onCancelled([done]() mutable { done.complete(); });
  const SharedResult<void> over = done.result();
  co_await over;
}

// Collects results from a round that someone else runs. Newer values overwrite the seed and
// missing ones leave it in place: seed {a: 40} with round results {b: 70} answers both tags at
// once. It looks before it waits, and returns what it has when the round ends, the deadline passes
// or the token is cancelled.
QCoro::Task<QMap<QString, int>> CheckProbe::follow(QStringList tags, qint64 endUs, CancelToken cancel,
                                                   QMap<QString, int> seed) {
  const LifetimeToken life = m_in.lifetime.token();
  QMap<QString, int> answer = std::move(seed);
  for (;;) {
    const QMap<QString, int> latest = m_in.results();
    bool all = true;
    for (const QString& tag : tags) {
      const auto it = latest.constFind(tag);
      if (it != latest.cend()) {
        answer.insert(tag, *it);
      } else if (!answer.contains(tag)) {
        all = false;
      }
    }
    if (all || !m_in.roundInFlight() || cancel.isCancelled() || probeNowUs(m_in.clock) >= endUs) co_return answer;
    co_await pause(cancel);
    if (life.expired()) co_return answer;
  }
}

// Returns an empty map when there is nothing to test or the tunnel is changing state. Tags without
// a result are simply absent, so a partial map is a normal answer.
QCoro::Task<QMap<QString, int>> CheckProbe::run(QStringList tags, CancelToken cancel,
                                                std::chrono::milliseconds timeout) {
  const ConnectionLayerPhase now = phase();
  if (tags.isEmpty() || cancel.isCancelled() || now == ConnectionLayerPhase::connecting ||
      now == ConnectionLayerPhase::disconnecting) {
    co_return QMap<QString, int>{};
  }
  m_in.cancelRetests();
  // One deadline covers preparation, polling and any following; a 5 s timeout sets it 5,000,000 µs
  // from now.
  const qint64 endUs = probeNowUs(m_in.clock) + std::chrono::microseconds(timeout).count();
  if (m_in.roundInFlight()) {
    QCoro::Task<QMap<QString, int>> followed = follow(tags, endUs, cancel, {});
    co_return co_await std::move(followed);
  }
  // A newer run replaces the id of an older one, which then stops at its next check.
  const qint64 id = ++m_sequence;
  m_active = id;
  const LifetimeToken life = m_in.lifetime.token();
  std::exception_ptr failure;
  QMap<QString, int> answer;
  try {
    QCoro::Task<QMap<QString, int>> measured = measure(tags, cancel, endUs);
    answer = co_await std::move(measured);
  } catch (...) {
    // The failure is held back so that the id is released on this path too.
    failure = std::current_exception();
  }
  // Only its own id may be cleared; by now a later run may have stored another.
  if (!life.expired() && m_active == id) m_active.reset();
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

QCoro::Task<QMap<QString, int>> CheckProbe::measure(QStringList tags, CancelToken cancel, qint64 endUs) {
  const LifetimeToken life = m_in.lifetime.token();
  // run must have set m_active before this is called.
  const qint64 id = *m_active;
  const auto holds = [this, id] { return m_active == id; };
  const auto stops = [this, &cancel, holds] {
    return cancel.isCancelled() || !holds() || phase() == ConnectionLayerPhase::disconnecting;
  };
  const QSet<QString> candidates(tags.cbegin(), tags.cend());
  const PreparedConfig prepared = co_await m_in.host.prepareUrlTest(candidates);
  if (life.expired() || stops()) co_return QMap<QString, int>{};
  // A round may have begun during the wait. This is asked again after each wait before the start,
  // because a start now would compete for its slot.
  if (m_in.roundInFlight()) {
    QCoro::Task<QMap<QString, int>> followed = follow(tags, endUs, cancel, {});
    co_return co_await std::move(followed);
  }
  const std::optional<NetworkSnapshot> net =
      co_await currentNetworkWithin(m_in.platform, m_in.clock, DefaultLatencyService::kNetworkLimit);
  if (life.expired() || stops()) co_return QMap<QString, int>{};
  if (m_in.roundInFlight()) {
    QCoro::Task<QMap<QString, int>> followed = follow(tags, endUs, cancel, {});
    co_return co_await std::move(followed);
  }
  // An unknown network counts as not cellular.
  PreconnectUrlTestRequest request{prepared.configJson, net && net->kind == NetworkKind::cellular,
                                   m_in.calibrator.offsetMs()};
  co_await m_in.platform.startPreconnectUrlTest(std::move(request));
  if (life.expired()) co_return QMap<QString, int>{};
  QMap<QString, int> answer;
  for (;;) {
    co_await pause(cancel);
    if (life.expired()) co_return answer;
    if (stops()) break;
    if (m_in.roundInFlight()) {
      // Unlike the calls before the start, this one passes on the values already polled.
      QCoro::Task<QMap<QString, int>> followed = follow(tags, endUs, cancel, answer);
      co_return co_await std::move(followed);
    }
    std::optional<PreconnectUrlTestProgress> progress;
    // A failed or late poll is logged and not fatal; the loop tries again until the deadline.
    try {
      QCoro::Task<PreconnectUrlTestProgress> poll = m_in.platform.pollPreconnectUrlTest();
      progress = co_await withTimeout(m_in.clock, DefaultLatencyService::kPollLimit, std::move(poll));
      if (!progress && !life.expired()) {
        m_in.log.warn(kCheckProbeTag, QStringLiteral("check probe poll failed: no answer within 10s"));
      }
    } catch (...) {
      if (!life.expired()) {
        m_in.log.warn(kCheckProbeTag,
                      QStringLiteral("check probe poll failed: ") + failureText(std::current_exception()));
      }
    }
    if (life.expired()) co_return answer;
    if (stops()) {
      // A cancelled check frees the platform's one URL-test slot; a probe
      // that lost its id or follows a round leaves the slot to its owner.
      if (cancel.isCancelled() && holds() && !m_in.roundInFlight()) cancelTest();
      co_return answer;
    }
    if (m_in.roundInFlight()) {
      QCoro::Task<QMap<QString, int>> followed = follow(tags, endUs, cancel, answer);
      co_return co_await std::move(followed);
    }
    if (progress) {
      // Each report replaces the previous answer, so a tag missing from the newest one is dropped.
      answer.clear();
      bool all = true;
      for (const QString& tag : tags) {
        const auto it = progress->results.constFind(tag);
        if (it != progress->results.cend()) {
          answer.insert(tag, *it);
        } else {
          all = false;
        }
      }
      // The test may be done with tags still unanswered.
      if (progress->done || all) break;
    }
    // Checked after the poll, so even a very short timeout gets one attempt.
    if (probeNowUs(m_in.clock) >= endUs) {
      cancelTest();
      co_return answer;
    }
  }
  // Frees the slot after a finished test as well as a stopped one, unless a round or a newer probe
  // now owns it.
  if (!m_in.roundInFlight() && holds()) cancelTest();
  co_return answer;
}

}  // namespace vantor
