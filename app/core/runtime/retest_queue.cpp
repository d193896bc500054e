/*
 * Runs single-node latency tests one after another and answers each caller with a note or nothing.
 * enqueue() joins or creates a waiter per tag and starts pump(), which takes tags from the queue
 * and drives runOne() through measuring, failure settling, a minimum display time and applying.
 * cancelAll() handles a change of state: it raises m_generation, by which suspended coroutines
 * notice that they are stale. After a wait, code that goes on to use members must check the
 * lifetime token first, because the queue may be gone, and only then the generation or context.
 */
#include "core/runtime/retest_queue.h"

#include <exception>
#include <utility>

#include "base/async/complete_from.h"
#include "base/async/timeout.h"
#include "base/async/unawaited.h"
#include "core/contracts/clock_calibrator.h"
#include "core/contracts/connection_host.h"
#include "core/contracts/connection_service.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/model/enum_text.h"
#include "core/runtime/default_latency_service.h"
#include "core/runtime/network_query.h"

namespace vantor {

namespace {

const QString kRetestQueueTag = QStringLiteral("latency");

RetestOneReply cancelledReply() { return RetestOneReply{-1, QStringLiteral("CANCELLED")}; }

// Settles `done` with the task's value; its failure is rethrown to the waiter.
template <typename T>
QCoro::Task<void> settleWith(QCoro::Task<T> task, Completer<std::optional<T>> done) {
  try {
    done.complete(std::optional<T>(co_await std::move(task)));
  } catch (...) {
    done.fail(std::current_exception());
  }
}

// Waits for `task` unless `abort` fires first (then none; the task's late
// outcome is dropped).
template <typename T>
QCoro::Task<std::optional<T>> unlessAborted(QCoro::Task<T> task, CancelToken abort) {
  Completer<std::optional<T>> done;
  const Subscription aborted = abort.onCancelled([done]() mutable { done.complete(std::nullopt); });
  // Started without being awaited: whichever of task and abort settles `done` first decides, so an
  // abort releases the caller while the task runs on by itself.
  settleWith(std::move(task), done);
  const SharedResult<std::optional<T>> result = done.result();
  std::optional<T> value = co_await result;
  co_return value;
}

QCoro::Task<std::optional<NetworkSnapshot>> queryNetworkFor(TunnelPlatform& platform, Clock& clock) {
  return currentNetworkWithin(platform, clock, DefaultLatencyService::kNetworkLimit);
}

// The platform's answer, or BRIDGE_ERROR when the call itself fails.
QCoro::Task<void> replyInto(QCoro::Task<RetestOneReply> call, Completer<RetestOneReply> done) {
  try {
    done.complete(co_await std::move(call));
  } catch (...) {
    done.complete(RetestOneReply{-1, QStringLiteral("BRIDGE_ERROR")});
  }
}

// A snapshot of kind `other` with nothing else set says nothing about the network, so
// settleFailure() does not take it as proof of a change.
bool unknownNetwork(const NetworkSnapshot& n) {
  return n.kind == NetworkKind::other && !n.expensive && !n.flagged && !n.interfaceName;
}

}  // namespace

RetestQueue::RetestQueue(Inputs inputs) : m_in(std::move(inputs)) {}

// The first obstacle found wins, so a tag that is not connectable reports noResult even while the
// connection is busy. enqueue() asks on arrival and runOne() asks again when the tag's turn comes.
std::optional<RetestNote> RetestQueue::blockedReason(const QString& tag) const {
  const TunnelCapabilities caps = m_in.platform.capabilities();
  if (!caps.singleRetest) return RetestNote::unsupported;
  if (!m_in.host.connectableTags().contains(tag)) return RetestNote::noResult;
  if (m_in.measuring()) {
    return RetestNote::busyAll;
  }
  if (m_in.ports.busySubscriptions && m_in.ports.busySubscriptions()) return RetestNote::busySubscriptions;
  const ConnectionSnapshot connection = m_in.connection.snapshot();
  if (connection.busy || connection.reconnectWait) return RetestNote::waitConnection;
  if (connection.phase == ConnectionLayerPhase::connecting || connection.phase == ConnectionLayerPhase::disconnecting) {
    return RetestNote::waitConnection;
  }
  // Applies only while connected and when the test depends on the running tunnel's own nodes. An
  // unset runningKnows port does not block the retest.
  if (connection.phase == ConnectionLayerPhase::on &&
      (caps.retestViaTunnel || (m_in.ports.isWindowsTun && m_in.ports.isWindowsTun())) &&
      m_in.ports.runningKnows && m_in.ports.runningKnows(tag) == false) {
    return RetestNote::nextConnection;
  }
  return std::nullopt;
}

QSet<QString> RetestQueue::tags() const {
  QSet<QString> out(m_fifo.cbegin(), m_fifo.cend());
  if (m_running) out.insert(*m_running);
  return out;
}

QCoro::Task<std::optional<RetestNote>> RetestQueue::enqueue(QString tag, bool background) {
  if (const std::optional<RetestNote> note = blockedReason(tag)) co_return note;
  const auto waiting = m_waiters.constFind(tag);
  std::optional<SharedResult<std::optional<RetestNote>>> answer;
  // A tag already queued or running gets no second run; the caller shares its waiter. A foreground
  // request clears the background mark, while a background request never sets it on a tag that is
  // already waiting.
  if (waiting != m_waiters.cend()) {
    if (!background) m_background.remove(tag);
    answer = waiting->result();
  } else {
    Completer<std::optional<RetestNote>> waiter;
    m_waiters.insert(tag, waiter);
    if (background) m_background.insert(tag);
    m_fifo.append(tag);
    answer = waiter.result();
  }
  if (!m_baseline) takeBaseline();
  m_in.republish();
  // pump() runs at once up to its first suspension and may change m_waiters, so the shared result
  // was taken beforehand and `waiting` is not used from here on.
  if (!m_pumping) pump();
  const SharedResult<std::optional<RetestNote>> result = *answer;
  const std::optional<RetestNote> note = co_await result;
  co_return note;
}

QCoro::Task<void> RetestQueue::takeBaseline() {
  const LifetimeToken life = m_in.lifetime.token();
  const std::optional<NetworkSnapshot> net = co_await queryNetworkFor(m_in.platform, m_in.clock);
  if (life.expired()) co_return;
  // Tested again after the wait: onPlatformEvent() or measure() may have set a baseline meanwhile,
  // and this answer must not replace it.
  if (!m_baseline) m_baseline = net;
}

QCoro::Task<void> RetestQueue::pump() {
  const LifetimeToken life = m_in.lifetime.token();
  m_pumping = true;
  // Tags added during a retest are picked up by this same loop. After cancelAll() the loop still
  // waits for the old runOne() to unwind, so newly queued tags start only then.
  while (!m_fifo.isEmpty()) {
    const QString tag = m_fifo.takeFirst();
    m_running = tag;
    const quint64 g = m_generation;
    std::optional<RetestNote> answer;
    try {
      QCoro::Task<std::optional<RetestNote>> one = runOne(tag, g);
      answer = co_await std::move(one);
    } catch (...) {
      // Leaves without touching m_pumping or any other member, since the owner has ended.
      if (life.expired()) co_return;
      m_in.log.warn(kRetestQueueTag,
                         QStringLiteral("retest %1 threw: %2").arg(tag, failureText(std::current_exception())));
      answer = RetestNote::noResult;
    }
    if (life.expired()) co_return;
    m_context.reset();
    // If the generation moved on, cancelAll() has already cleared m_running and answered the
    // waiters. A waiter found under this tag would then belong to a newer request and must not be
    // completed here.
    if (g == m_generation) {
      m_running.reset();
      m_background.remove(tag);
      // Taken out of the map before it is completed, so a caller that asks for the same tag again
      // gets a new run instead of this finished answer.
      Completer<std::optional<RetestNote>> waiter = m_waiters.take(tag);
      waiter.complete(answer);
      m_in.republish();
    }
  }
  m_pumping = false;
}

RetestQueue::Context RetestQueue::takeContext() const {
  Context c;
  c.outbounds = m_in.host.currentOutboundsJson();
  c.phase = m_in.connection.snapshot().phase;
  c.viaTunnel = c.phase == ConnectionLayerPhase::on && m_in.platform.capabilities().retestViaTunnel;
  return c;
}

bool RetestQueue::stillValid(const Context& context, quint64 generation) const {
  // Checked first because a raised generation settles the matter whatever the connection looks
  // like now; a connection that went off and on again could otherwise match.
  if (generation != m_generation) return false;
  const ConnectionSnapshot connection = m_in.connection.snapshot();
  if (connection.phase != context.phase || connection.busy || connection.reconnectWait) return false;
  // The same text object, not merely an equal text: a republished node list is a change.
  const std::optional<OutboundsText> outbounds = m_in.host.currentOutboundsJson();
  // Both sides must agree on presence first, so that the dereference of context.outbounds below
  // has a value behind it.
  if (outbounds.has_value() != context.outbounds.has_value()) return false;
  if (outbounds && !outbounds->isSharedWith(*context.outbounds)) return false;
  return !m_in.measuring();
}

QCoro::Task<std::optional<RetestNote>> RetestQueue::runOne(QString tag, quint64 g) {
  const LifetimeToken life = m_in.lifetime.token();
  Clock& clock = m_in.clock;
  // 1.
  if (const std::optional<RetestNote> note = blockedReason(tag)) {
    cancelAll(QStringLiteral("queued %1 can no longer be tested (%2)").arg(tag, enumName(*note)));
    co_return std::nullopt;
  }
  // 2.
  const Context context = takeContext();
  m_context = context;
  const CancelToken abort;
  m_abort = abort;
  // Ties m_abort to this run, so the reset after measuring clears only the token that this run
  // stored.
  const quint64 abortId = ++m_abortId;
  const auto startUs = clock.elapsed();
  Completer<void> shown;
  // Starts together with the measurement, not after it: a test that takes 120 ms is held for about
  // 380 ms more, one that takes 2 s for none.
  const TimerHandle minimum = clock.singleShot(kMinimumDisplay, [shown]() mutable { shown.complete(); });
  // Polls the context every 200 ms, so a change is noticed even if recheck() is not called.
  // cancelAll() then fires the abort token, which ends the waits inside measure() early.
  TimerHandle checks = clock.periodic(kRecheckPeriod, [this, life, context, g, tag] {
    if (life.expired() || g != m_generation) return;
    if (!stillValid(context, g)) cancelAll(QStringLiteral("state changed while testing %1").arg(tag));
  });
  // 3.
  QCoro::Task<RetestOneReply> measuring = measure(tag, context, g, abort);
  RetestOneReply reply = co_await std::move(measuring);
  if (life.expired()) co_return std::nullopt;
  if (m_abortId == abortId) m_abort.reset();
  // 4.
  if (!context.viaTunnel && reply.ms < 0 && !reply.noResult() && stillValid(context, g)) {
    QCoro::Task<RetestOneReply> settling = settleFailure(reply, context, g);
    reply = co_await std::move(settling);
    if (life.expired()) co_return std::nullopt;
  }
  // 5.
  if (stillValid(context, g)) {
    const SharedResult<void> minimumOver = shown.result();
    co_await minimumOver;
    if (life.expired()) co_return std::nullopt;
  }
  checks.reset();
  const qint64 elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed() - startUs).count();
  // 6.
  if (stillValid(context, g)) co_return apply(tag, reply, context, elapsedMs);
  // An unchanged generation means the callers are still waiting and get their answer from
  // cancelAll(); otherwise they already have it.
  if (g == m_generation) cancelAll(QStringLiteral("%1: state changed by the time it finished").arg(tag));
  m_in.log.info(kRetestQueueTag,
                     QStringLiteral("retest %1: discarded after %2ms (%3)").arg(tag).arg(elapsedMs).arg(reply.code));
  co_return std::nullopt;
}

// Steps end in a reply rather than an exception where a failure is expected: CANCELLED for an
// abort or a broken context, NO_CONFIG when the tag has no usable config. A test through the
// tunnel skips the preparation and sends no config.
QCoro::Task<RetestOneReply> RetestQueue::measure(QString tag, Context context, quint64 g, CancelToken abort) {
  const LifetimeToken life = m_in.lifetime.token();
  // 1-2.
  m_measuredOn.reset();
  std::optional<QByteArray> config;
  if (!context.viaTunnel) {
    // 3.
    if (context.phase != ConnectionLayerPhase::on) {
      try {
        QCoro::Task<std::optional<qint64>> calibrating = m_in.calibrator.ensureCalibrated();
        // The calibration's result is not used here, and a throw is only logged: the test goes on
        // with whatever offsetMs() returns.
        co_await unlessAborted(std::move(calibrating), abort);
      } catch (...) {
        if (life.expired()) co_return cancelledReply();
        m_in.log.warn(kRetestQueueTag,
                         QStringLiteral("retest: clock calibration threw: ") + failureText(std::current_exception()));
      }
      if (life.expired() || !stillValid(context, g)) co_return cancelledReply();
    }
    // 4.
    std::optional<PreparedConfig> prepared;
    try {
      const QSet<QString> only{tag};
      QCoro::Task<PreparedConfig> preparing = m_in.host.prepareUrlTest(only);
      prepared = co_await unlessAborted(std::move(preparing), abort);
    } catch (...) {
      if (life.expired()) co_return cancelledReply();
      m_in.log.warn(kRetestQueueTag, QStringLiteral("retest %1: config not available: %2")
                                            .arg(tag, failureText(std::current_exception())));
      co_return RetestOneReply{-1, QStringLiteral("NO_CONFIG")};
    }
    // An empty `prepared` means that the abort fired; a failed preparation has already left
    // through the catch block.
    if (life.expired() || !prepared) co_return cancelledReply();
    // 5.
    if (!stillValid(context, g)) co_return cancelledReply();
    if (!prepared->tags.contains(tag)) co_return RetestOneReply{-1, QStringLiteral("NO_CONFIG")};
    QCoro::Task<std::optional<NetworkSnapshot>> querying = queryNetworkFor(m_in.platform, m_in.clock);
    // Two layers of optional: an empty outer one means aborted and ends the test, an empty inner
    // one means the network query gave no answer and the test continues without a known network.
    const std::optional<std::optional<NetworkSnapshot>> net = co_await unlessAborted(std::move(querying), abort);
    if (life.expired() || !net) co_return cancelledReply();
    if (!m_baseline) m_baseline = *net;
    m_measuredOn = *net;
    if (!stillValid(context, g)) co_return cancelledReply();
    config = prepared->configJson;
  }
  // 6.
  RetestOneRequest request{tag, context.viaTunnel, config, m_in.calibrator.offsetMs(),
                           m_measuredOn && m_measuredOn->kind == NetworkKind::cellular};
  QCoro::Task<RetestOneReply> asking = ask(std::move(request), g, abort);
  const RetestOneReply reply = co_await std::move(asking);
  co_return reply;
}

// Three sources compete to settle `decided`: the platform's reply, the abort token and the 60 s
// limit. The first one gives the answer.
QCoro::Task<RetestOneReply> RetestQueue::ask(RetestOneRequest request, quint64 g, CancelToken abort) {
  const LifetimeToken life = m_in.lifetime.token();
  TunnelPlatform& platform = m_in.platform;
  Completer<RetestOneReply> decided;
  const Subscription aborted = abort.onCancelled([decided]() mutable { decided.complete(cancelledReply()); });
  TimerHandle limit = m_in.clock.singleShot(kLimit, [this, life, g, decided]() mutable {
    // On a timeout the platform call is still open and is told to stop. With a stale generation
    // this is left out, as cancelAll() has sent that cancel itself.
    if (!life.expired() && g == m_generation) runUnawaited(m_in.platform.cancelRetestOne());
    decided.complete(RetestOneReply{-1, QStringLiteral("APP_TIMEOUT")});
  });
  replyInto(platform.retestOne(std::move(request)), decided);
  const SharedResult<RetestOneReply> result = decided.result();
  const RetestOneReply reply = co_await result;
  limit.reset();
  co_return reply;
}

QCoro::Task<RetestOneReply> RetestQueue::settleFailure(RetestOneReply reply, Context context, quint64 g) {
  const LifetimeToken life = m_in.lifetime.token();
  // The wait lets a network change that broke the test show up in the platform's answer before it
  // is asked again.
  co_await m_in.clock.sleep(kFailureSettle);
  if (life.expired() || !stillValid(context, g)) co_return reply;
  const std::optional<NetworkSnapshot> now = co_await queryNetworkFor(m_in.platform, m_in.clock);
  if (life.expired() || !stillValid(context, g)) co_return reply;
  const RetestOneReply changed{-1, QStringLiteral("NET_CHANGED")};
  if (now && now->kind == NetworkKind::none) co_return changed;
  // Needs two usable snapshots. The same kind with the interface going from "wlan0" to "wlan1"
  // counts as changed; with either snapshot missing or unknown the original failure stands.
  if (now && m_measuredOn && !unknownNetwork(*now) && !unknownNetwork(*m_measuredOn) &&
      (now->kind != m_measuredOn->kind || now->interfaceName != m_measuredOn->interfaceName)) {
    co_return changed;
  }
  co_return reply;
}

std::optional<RetestNote> RetestQueue::noteOf(const QString& tag, const QString& code, const Context& context) const {
  if (code == u"CANCELLED") return std::nullopt;
  if (code == u"NOT_FOUND") {
    if (!context.viaTunnel) return RetestNote::noResult;
    // NOT_FOUND through the tunnel is ambiguous: a tag the tunnel is confirmed to know is
    // unusable, any other has to wait for the next connection. An unset port counts as not
    // confirmed.
    const bool knows = m_in.ports.runningKnows && m_in.ports.runningKnows(tag) == true;
    return knows ? RetestNote::unusable : RetestNote::nextConnection;
  }
  if (code == u"SKIPPED") return RetestNote::unusable;
  if (code == u"UNSUPPORTED") return RetestNote::unsupported;
  return RetestNote::noResult;
}

std::optional<RetestNote> RetestQueue::apply(const QString& tag, const RetestOneReply& reply, const Context& context,
                                             qint64 elapsedMs) {
  const QString path = context.viaTunnel                             ? QStringLiteral("via running tunnel")
                       : context.phase == ConnectionLayerPhase::on ? QStringLiteral("outside the tunnel while connected")
                                                                   : QStringLiteral("pre-connect");
  // Without a result applyValue is not called, so this retest delivers no new value and the
  // callers get a note instead.
  if (reply.noResult()) {
    m_in.log.info(kRetestQueueTag, QStringLiteral("retest %1: no result (%2) [%3] in %4ms")
                                       .arg(tag, reply.code, path)
                                       .arg(elapsedMs));
    return noteOf(tag, reply.code, context);
  }
  // Every negative value becomes exactly -1, so a reply of -7 is applied as -1.
  const int value = reply.ms < 0 ? -1 : reply.ms;
  // The background mark must still be present here; pump() removes it only after runOne() has
  // returned.
  m_in.applyValue(tag, value, m_background.contains(tag));
  if (value < 0) {
    m_in.log.info(kRetestQueueTag, QStringLiteral("retest %1: failed (%2) [%3] in %4ms")
                                       .arg(tag, reply.code, path)
                                       .arg(elapsedMs));
  } else {
    m_in.log.info(kRetestQueueTag,
                  QStringLiteral("retest %1: %2ms [%3] in %4ms").arg(tag).arg(value).arg(path).arg(elapsedMs));
  }
  return std::nullopt;
}

void RetestQueue::cancelAll(const QString& reason, std::optional<RetestNote> noteForCurrent) {
  // With nothing running, queued or waiting, the generation stays as it is and nothing is
  // republished.
  if (!m_running && m_fifo.isEmpty() && m_waiters.isEmpty()) return;
  // Raised before anything is cancelled or completed, so code resumed by the steps below already
  // sees its run as stale.
  ++m_generation;
  qsizetype count = m_fifo.size();
  m_fifo.clear();
  const std::optional<QString> running = std::exchange(m_running, std::nullopt);
  // Empty once the measurement is over, for example during the minimum display time; the raised
  // generation alone then ends the run.
  if (m_abort) {
    m_abort->cancel();
    m_abort.reset();
  }
  if (running) {
    ++count;
    runUnawaited(m_in.platform.cancelRetestOne());
  }
  // Moved out of the member before any waiter is completed, so a caller that enqueues again adds
  // to a fresh map, not to the one being walked.
  const QHash<QString, Completer<std::optional<RetestNote>>> waiters = std::exchange(m_waiters, {});
  m_background.clear();
  for (auto it = waiters.cbegin(); it != waiters.cend(); ++it) {
    Completer<std::optional<RetestNote>> waiter = it.value();
    // With no running tag the comparison is false for every key, so nobody gets `noteForCurrent`.
    waiter.complete(running == it.key() ? noteForCurrent : std::nullopt);
  }
  // Counts tags, not callers: one running and three queued tags log 4, however many callers share
  // them.
  if (count > 0) {
    m_in.log.info(kRetestQueueTag, QStringLiteral("retest: discarded %1 \u2014 %2").arg(count).arg(reason));
  }
  m_in.republish();
}

void RetestQueue::recheck() {
  if (m_running && m_context && !stillValid(*m_context, m_generation)) {
    cancelAll(QStringLiteral("connection state changed"));
  }
}

void RetestQueue::onPlatformEvent(const PlatformEvent& event) {
  const auto* changed = std::get_if<NetworkChanged>(&event);
  if (!changed) return;
  // The baseline follows every network event, even when the queue is idle. The first known network
  // only sets it and discards nothing.
  const std::optional<NetworkSnapshot> before = std::exchange(m_baseline, changed->network);
  if (!before) return;
  // Only kind and interface name decide; a change in `expensive` or `flagged` alone lets the
  // retests go on.
  if (before->kind == changed->network.kind && before->interfaceName == changed->network.interfaceName) return;
  if (m_running || !m_fifo.isEmpty()) cancelAll(QStringLiteral("network changed"), RetestNote::noResult);
}

}  // namespace vantor
