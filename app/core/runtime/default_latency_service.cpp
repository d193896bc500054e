/*
 * Drives a latency round from request to log and keeps the snapshot that callers read. runRound()
 * joins a round in flight or starts run(), which wraps round(); that picks a test by connection
 * phase and calls preconnect() or viaTunnel(), and both lead to stream(), which starts the
 * platform's test, polls it and publishes the growing table. m_roundGeneration ties these
 * coroutines together: a new round or abandon() raises it, and a coroutine that resumes with an
 * older number leaves without publishing. Retests and probes live in helpers that reach this state
 * through callbacks. After an await, the lifetime token is checked before a member is touched.
 */
#include "core/runtime/default_latency_service.h"

#include <QDateTime>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "base/async/loop.h"
#include "base/async/run_heavy.h"
#include "base/async/timeout.h"
#include "base/async/unawaited.h"
#include "core/contracts/clock_calibrator.h"
#include "core/contracts/connection_host.h"
#include "core/contracts/connection_service.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/model/enum_text.h"
#include "core/runtime/check_probe.h"
#include "core/runtime/latency_deadlines.h"
#include "core/runtime/latency_memory.h"
#include "core/runtime/network_query.h"
#include "core/runtime/retest_queue.h"

namespace vantor {

namespace {

const QString kLatencyServiceTag = QStringLiteral("latency");

// What a node adds to latency.log, about, as counted against the heavy threshold.
constexpr qint64 kRoundLogWorkPerNode = 48;

// Keeps one node on one line of latency.log.
QString oneLine(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\n') {
      out += QStringLiteral("\\n");
    } else if (u == u'\r') {
      out += QStringLiteral("\\r");
    } else if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029) {
      out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

QString kindWord(LatencyRoundKind kind) {
  return kind == LatencyRoundKind::viaTunnel ? QStringLiteral("viaTunnel") : QStringLiteral("preconnect");
}

// Microseconds of elapsed clock time, used for deadlines and waits; dates in the log and in the
// memory come from wallMs() instead.
qint64 nowUs(const Clock& clock) { return clock.elapsed().count(); }

// What one poll's results do to the table so far, found in one walk over
// both (a poll step runs every 180 ms over as many as 10,000 tags).
struct ProgressStep {
  bool lost = false;     // a tag of the table is missing from the results
  bool changed = false;  // the results add a tag or change a value
};

// Walks both maps side by side, which works only because QString::compare gives the same order as
// the QMap keys. With a table of {a:40, b:0} and results of {b:35, c:0}, a is lost and b has
// changed, so the walk stops there without looking at c.
ProgressStep stepOf(const QMap<QString, int>& table, const QMap<QString, int>& results) {
  ProgressStep step;
  auto had = table.cbegin();
  auto got = results.cbegin();
  while (had != table.cend() || got != results.cend()) {
    // A side that has run out counts as the larger one, so the rest of the other map is taken
    // entry by entry.
    const int order = had == table.cend() ? 1 : got == results.cend() ? -1 : QString::compare(had.key(), got.key());
    if (order < 0) {
      step.lost = true;
      ++had;
    } else if (order > 0) {
      step.changed = true;
      ++got;
    } else {
      if (had.value() != got.value()) step.changed = true;
      ++had;
      ++got;
    }
    if (step.lost && step.changed) break;
  }
  return step;
}

// The table with the results' values over its own, made in key order.
QMap<QString, int> mergedProgress(const QMap<QString, int>& table, const QMap<QString, int>& results) {
  QMap<QString, int> out;
  auto had = table.cbegin();
  auto got = results.cbegin();
  while (had != table.cend() || got != results.cend()) {
    const int order = had == table.cend() ? 1 : got == results.cend() ? -1 : QString::compare(had.key(), got.key());
    if (order < 0) {
      // Keys arrive in ascending order, so the end is the right hint for each insert and spares a
      // search of the map.
      out.insert(out.cend(), had.key(), had.value());
      ++had;
    } else {
      out.insert(out.cend(), got.key(), got.value());
      if (order == 0) ++had;
      ++got;
    }
  }
  return out;
}

}  // namespace

// The three platform operations of one kind of round.
struct DefaultLatencyService::UrlTestOps {
  // Pointers to members, so stream() is written once and calls either set through the platform
  // reference. The names serve only its log messages.
  QCoro::Task<void> (TunnelPlatform::*start)(PreconnectUrlTestRequest);
  QCoro::Task<PreconnectUrlTestProgress> (TunnelPlatform::*poll)();
  QCoro::Task<void> (TunnelPlatform::*cancel)();
  const char* startName;
  const char* pollName;

  static UrlTestOps of(LatencyRoundKind kind) {
    if (kind == LatencyRoundKind::viaTunnel) {
      return {&TunnelPlatform::startConnectedUrlTest, &TunnelPlatform::pollConnectedUrlTest,
              &TunnelPlatform::cancelConnectedUrlTest, "startConnectedUrlTest", "pollConnectedUrlTest"};
    }
    return {&TunnelPlatform::startPreconnectUrlTest, &TunnelPlatform::pollPreconnectUrlTest,
            &TunnelPlatform::cancelPreconnectUrlTest, "startPreconnectUrlTest", "pollPreconnectUrlTest"};
  }
};

// Builds the text from its arguments alone and reads no service state, which lets writeRoundLog()
// run it on a worker.
QString latencyRoundLogText(qint64 wallMs, bool viaTunnel, const QString& setup,
                            const std::optional<NetworkSnapshot>& network, const QString& clockSummary,
                            const QMap<QString, QString>& reasons, bool truncated, const QMap<QString, int>& results) {
  QStringList lines;
  const QString stamp =
      QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
  lines << stamp + (viaTunnel ? QStringLiteral(" latency probe (via tunnel)") : QStringLiteral(" latency probe (pre-connect)"));
  lines << QStringLiteral("settings: ") + oneLine(setup);
  if (network) {
    lines << QStringLiteral("network: ") + enumName(network->kind) +
                 (network->expensive ? QStringLiteral(" (expensive)") : QString());
  } else {
    lines << QStringLiteral("network: unknown");
  }
  lines << QStringLiteral("clock: ") + oneLine(clockSummary);
  // The key "*" holds an error of the whole round rather than of one node; stream() sets it when
  // the test fails to start.
  const auto error = reasons.constFind(QStringLiteral("*"));
  if (error != reasons.cend()) lines << QStringLiteral("error: ") + oneLine(*error);
  if (truncated) lines << QStringLiteral("truncated: deadline reached before the kernel reported done");

  std::vector<std::pair<int, QString>> ok;
  QStringList failed;
  for (auto it = results.cbegin(); it != results.cend(); ++it) {
    // Only a value above zero is a measured time; zero and negative values count as failed.
    // Results of {a:120, b:0, c:80} give ok=2 failed=1 total=3, then c, a and the failed b.
    if (it.value() > 0) {
      ok.emplace_back(it.value(), it.key());
    } else {
      failed << it.key();
    }
  }
  lines << QStringLiteral("result: ok=%1 failed=%2 total=%3").arg(ok.size()).arg(failed.size()).arg(results.size());
  // The pairs were added in tag order and the sort is stable, so nodes with equal times stay in
  // tag order.
  std::stable_sort(ok.begin(), ok.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [ms, tag] : ok) lines << QStringLiteral("  ") + oneLine(tag) + QStringLiteral("  %1ms").arg(ms);
  // QMap keeps its keys in code-unit order already.
  for (const QString& tag : failed) {
    const auto reason = reasons.constFind(tag);
    lines << QStringLiteral("  ") + oneLine(tag) + QStringLiteral("  failed (") +
                 (reason != reasons.cend() ? oneLine(*reason) : QStringLiteral("no reason given")) + u')';
  }
  return lines.join(u'\n');
}

// The queue and the probe get callbacks instead of a pointer to the service. The queue's first
// callback, measuring(), reads m_probe, which is built after m_retest, so it must not be called
// while the constructor still sets up members.
DefaultLatencyService::DefaultLatencyService(ClockCalibrator& calibrator, ConnectionHost& host,
                                             ConnectionService& connection, DiagnosticLog& log, LatencyMemory& memory,
                                             Clock& clock, TunnelPlatform& platform, RetestOnePorts ports)
    : m_calibrator(calibrator),
      m_host(host),
      m_connection(connection),
      m_log(log),
      m_memory(memory),
      m_clock(clock),
      m_platform(platform),
      m_ports(std::move(ports)),
      m_retest(std::make_unique<RetestQueue>(RetestQueue::Inputs{
          m_calibrator, m_host, m_connection, m_log, m_clock, m_platform, m_ports, m_lifetime,
          [this] { return measuring(); },
          [this](const QString& tag, int value, bool background) { applyRetestValue(tag, value, background); },
          [this] { republish(); }})),
      m_probe(std::make_unique<CheckProbe>(CheckProbe::Inputs{
          m_calibrator, m_host, m_connection, m_log, m_clock, m_platform, m_lifetime,
          [this] { return roundInFlight(); }, [this] { return m_latest.results; },
          [this] { m_retest->cancelAll(QStringLiteral("connection check probe")); }})) {
  // Both handlers use the helpers, so the subscriptions are made only once m_retest and m_probe
  // exist.
  m_connectionChanges =
      m_connection.snapshots().subscribe([this](const ConnectionSnapshot& s) { onConnectionChanged(s); });
  m_platformEvents = m_platform.events().subscribe([this](const PlatformEvent& e) { m_retest->onPlatformEvent(e); });
}

// Ends the lifetime before any member is destroyed, so a coroutine that resumes later finds its
// token expired and returns without touching the service.
DefaultLatencyService::~DefaultLatencyService() { m_lifetime.end(); }

// Stores the snapshot before sending it, so a subscriber that calls latest() from its handler
// reads the same state. The arguments are taken by value because republish() passes parts of
// m_latest itself.
void DefaultLatencyService::publish(LatencyRoundState round, QMap<QString, int> results) {
  m_latest = LatencySnapshot{std::move(round), std::move(results)};
  m_snapshots.publish(m_latest);
}

// Comparing generations makes an abandoned round stop counting at once, although its coroutine may
// still be suspended and m_inFlight still set. A new request then starts a fresh round instead of
// joining the dead one.
bool DefaultLatencyService::roundInFlight() const {
  return m_inFlight && m_inFlight->generation == m_roundGeneration;
}

ConnectionLayerPhase DefaultLatencyService::phase() const { return m_connection.snapshot().phase; }

std::optional<QString> DefaultLatencyService::fingerprintOf(const QString& tag) const {
  return m_host.fingerprintOf(tag);
}

// The cancel is sent without waiting for it, so callers can go on to publish in the same turn.
void DefaultLatencyService::cancelUrlTest(LatencyRoundKind kind) {
  runUnawaited((m_platform.*UrlTestOps::of(kind).cancel)());
}

// Makes the running coroutines stale and stops the platform's test, but publishes nothing. It
// reads the kind from m_latest, so callers must call it before they publish an empty round state;
// otherwise a via-tunnel test would get the pre-connect cancel.
void DefaultLatencyService::abandon() {
  ++m_roundGeneration;
  cancelUrlTest(m_latest.round.kind.value_or(LatencyRoundKind::preconnect));
}

// `complete` tells the memory whether the table covers the whole round; stopped, truncated and
// dropped rounds pass false.
void DefaultLatencyService::remember(QMap<QString, int> results, bool complete) {
  LatencyMemory::FingerprintOf fp = [this](const QString& tag) { return fingerprintOf(tag); };
  m_memory.recordRound(std::move(results), complete, std::move(fp), timeFromEpochMs(m_clock.wallMs()),
                       m_host.connectableTags());
}

void DefaultLatencyService::onConnectionChanged(const ConnectionSnapshot& snapshot) {
  m_retest->recheck();
  const ConnectionLayerPhase now = snapshot.phase;
  m_probe->onConnectionChanged(now);
  const LatencyRoundState round = m_latest.round;
  // A pending round has no test running yet and chooses its kind after the connection settles, so
  // a phase change must not end it here.
  if (!round.running || round.pending) return;
  // A pre-connect test may run on while the phase is connecting and is dropped only when the
  // tunnel is on. Its values are neither kept nor remembered.
  if (now == ConnectionLayerPhase::on && round.kind == LatencyRoundKind::preconnect) {
    m_log.info(kLatencyServiceTag, QStringLiteral("tunnel came up during a pre-connect round; results discarded"));
    abandon();
    publish(LatencyRoundState{}, {});
  } else if (now != ConnectionLayerPhase::on && round.kind == LatencyRoundKind::viaTunnel) {
    m_log.info(kLatencyServiceTag, QStringLiteral("tunnel went away during a via-tunnel round; stopped"));
    abandon();
    const QMap<QString, int> partial = m_latest.results;
    publish(LatencyRoundState{}, partial);
    remember(partial, false);
  }
}

// ---- rounds ----

QCoro::Task<void> DefaultLatencyService::runRound(std::optional<QString> requestedBy) {
  // A caller that joins gets the outcome of the running round, failure included, and its own
  // requestedBy is not used. The result is copied first because run() resets m_inFlight before the
  // waiters resume.
  if (roundInFlight()) {
    const SharedResult<void> joined = m_inFlight->done;
    co_await joined;
    co_return;
  }
  Completer<void> done;
  const quint64 id = ++m_rounds;
  // The round raises the generation by one before anything else.
  m_inFlight = InFlight{id, m_roundGeneration + 1, done.result()};
  // QCoro tasks start at once, so round() runs up to its first real wait inside this call.
  // m_inFlight therefore has to be set beforehand, or a subscriber that asks for a round on the
  // opening snapshot would start a second one. The outcome comes back through `done`, not through
  // the task.
  run(std::move(requestedBy), id, done);
  const SharedResult<void> result = done.result();
  co_await result;
}

QCoro::Task<void> DefaultLatencyService::run(std::optional<QString> requestedBy, quint64 id, Completer<void> done) {
  const LifetimeToken life = m_lifetime.token();
  std::exception_ptr failure;
  try {
    co_await round(std::move(requestedBy));
  } catch (...) {
    failure = std::current_exception();
  }
  // An abandoned round can end after a newer one has stored its own entry, and the id keeps it
  // from clearing that. The reset comes before `done` is settled, so a waiter that asks for
  // another round at once does not join the finished one.
  if (!life.expired() && m_inFlight && m_inFlight->id == id) m_inFlight.reset();
  if (failure) {
    done.fail(failure);
  } else {
    done.complete();
  }
}

QCoro::Task<void> DefaultLatencyService::round(std::optional<QString> requestedBy) {
  const LifetimeToken life = m_lifetime.token();
  // 1-2.
  m_retest->cancelAll(QStringLiteral("full latency round started"));
  // From here on, any coroutine of an earlier round sees a different generation and leaves at its
  // next check.
  const qint64 g = ++m_roundGeneration;
  const bool connected = phase() == ConnectionLayerPhase::on;
  const TunnelCapabilities caps = m_platform.capabilities();
  // Without a test for the current phase, or without nodes, the round ends before it publishes
  // anything, and the table on show stays.
  if (connected ? !caps.connectedUrlTests : !caps.preconnectUrlTests) co_return;
  if (m_host.connectableTags().isEmpty()) co_return;
  // 3-4.
  QMap<QString, int> before = m_latest.results;
  const bool hideBefore = m_hideRemembered;
  const QSet<QString> backgroundBefore = m_backgroundOnly;
  m_hideRemembered = true;
  m_backgroundOnly.clear();
  LatencyRoundState opening;
  opening.running = true;
  opening.kind = connected ? LatencyRoundKind::viaTunnel : LatencyRoundKind::preconnect;
  if (!connected) opening.requestedBy = requestedBy;
  // A round begun without a tunnel first waits for calibration and a settled connection. Until
  // preconnect() or viaTunnel() publishes a state without this flag, phase changes leave it alone.
  opening.pending = !connected;
  publish(opening, {});

  std::exception_ptr failure;
  try {
    // 5.
    if (!connected) {
      try {
        // A failed calibration is only logged; the round goes on with whatever offset the
        // calibrator reports later.
        co_await m_calibrator.ensureCalibrated();
      } catch (...) {
        if (life.expired()) co_return;
        m_log.warn(kLatencyServiceTag,
                   QStringLiteral("clock calibration threw: ") + failureText(std::current_exception()));
      }
      if (life.expired() || g != m_roundGeneration) co_return;
    }
    // 6-7.
    const bool settledNow = co_await settled(g);
    if (life.expired()) co_return;
    if (settledNow) {
      // The phase is read again because it may have changed during the waits, so a round opened as
      // pre-connect can end up testing through the tunnel.
      if (phase() == ConnectionLayerPhase::on) {
        if (caps.connectedUrlTests) co_await viaTunnel(g, false);
      } else if (caps.preconnectUrlTests) {
        co_await preconnect(g, false);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (life.expired()) co_return;
  // 8.
  const LatencyRoundState last = m_latest.round;
  // A round that stream() brought to its end has already published a state with none of these
  // fields set and skips this block. It catches those that stopped early, for example when the
  // config was not available or the start failed, so the state does not stay running.
  if (g == m_roundGeneration && (last.running || last.pending || last.requestedBy)) {
    // Once the test has started, the new table is kept, even if partly filled. If it has not, the
    // table from before the round returns together with its flags.
    const bool started = m_startedGeneration == g;
    if (!started) {
      m_hideRemembered = hideBefore;
      m_backgroundOnly = backgroundBefore;
    }
    LatencyRoundState end;
    end.kind = last.kind;
    end.truncated = last.truncated;
    publish(end, started ? m_latest.results : before);
  }
  // The last round's table may be the last hold on thousands of entries.
  releaseOffLoop(std::move(before));
  // Rethrown only after the closing snapshot, so waiters learn of the failure while subscribers no
  // longer see a running round.
  if (failure) std::rethrow_exception(failure);
}

// Waits until the phase is neither connecting nor disconnecting, looking every 180 ms for up to 60
// s. Returns false on a timeout or when the round has become stale, and the caller must then stop.
QCoro::Task<bool> DefaultLatencyService::settled(qint64 generation) {
  const LifetimeToken life = m_lifetime.token();
  const qint64 since = nowUs(m_clock);
  for (;;) {
    const ConnectionLayerPhase now = phase();
    if (now != ConnectionLayerPhase::connecting && now != ConnectionLayerPhase::disconnecting) break;
    if (generation != m_roundGeneration) co_return false;
    // The message below spells out 60s as text, so it has to change together with kSettleLimit.
    if (nowUs(m_clock) - since >= std::chrono::microseconds(kSettleLimit).count()) {
      m_log.info(kLatencyServiceTag,
                 QStringLiteral("connection still %1 after 60s; latency round skipped").arg(enumName(now)));
      co_return false;
    }
    co_await m_clock.sleep(kPollPeriod);
    if (life.expired()) co_return false;
  }
  co_return generation == m_roundGeneration;
}

QCoro::Task<std::optional<NetworkSnapshot>> DefaultLatencyService::network() {
  return currentNetworkWithin(m_platform, m_clock, kNetworkLimit);
}

// `switched` is true when viaTunnel() handed the round over. The test then runs whatever the phase
// is, so the two methods can pass a round across once but not back and forth.
QCoro::Task<void> DefaultLatencyService::preconnect(qint64 g, bool switched) {
  const LifetimeToken life = m_lifetime.token();
  if (m_host.connectableTags().isEmpty()) co_return;
  PreparedConfig prepared;
  try {
    // Without a config there is nothing to test, so the method returns and round() restores the
    // old table.
    prepared = co_await m_host.prepareUrlTest(std::nullopt);
  } catch (...) {
    if (life.expired()) co_return;
    m_log.warn(kLatencyServiceTag,
               QStringLiteral("preconnect config not available: ") + failureText(std::current_exception()));
    co_return;
  }
  if (life.expired() || g != m_roundGeneration) co_return;
  const std::optional<NetworkSnapshot> net = co_await network();
  if (life.expired() || g != m_roundGeneration) co_return;
  // Preparing the config and asking for the network take time in which the user may connect, so
  // the phase has to settle again before the kind is fixed.
  const bool settledNow = co_await settled(g);
  if (life.expired() || !settledNow) co_return;
  if (switched || phase() != ConnectionLayerPhase::on) {
    LatencyRoundState testing;
    testing.running = true;
    testing.kind = LatencyRoundKind::preconnect;
    // This state is no longer pending, so onConnectionChanged() may now stop the round.
    publish(testing, m_latest.results);
    // An unknown network is passed as not cellular. The clock offset is read here, after the
    // waits, to use the latest one.
    PreconnectUrlTestRequest request{prepared.configJson, net && net->kind == NetworkKind::cellular,
                                     m_calibrator.offsetMs()};
    co_await stream(g, LatencyRoundKind::preconnect, std::move(request), net);
  } else if (m_platform.capabilities().connectedUrlTests) {
    co_await viaTunnel(g, true);
  }
}

QCoro::Task<void> DefaultLatencyService::viaTunnel(qint64 g, bool switched) {
  const LifetimeToken life = m_lifetime.token();
  // Stays empty if preparing fails. Unlike preconnect(), this path then goes on and starts the
  // test with the empty config.
  QByteArray config;
  try {
    const PreparedConfig prepared = co_await m_host.prepareUrlTest(std::nullopt);
    config = prepared.configJson;
  } catch (...) {
    if (life.expired()) co_return;
    m_log.warn(kLatencyServiceTag,
               QStringLiteral("connected latency config not available: ") + failureText(std::current_exception()));
  }
  if (life.expired() || g != m_roundGeneration) co_return;
  const std::optional<NetworkSnapshot> net = co_await network();
  if (life.expired() || g != m_roundGeneration) co_return;
  const bool settledNow = co_await settled(g);
  if (life.expired() || !settledNow) co_return;
  if (switched || phase() == ConnectionLayerPhase::on) {
    LatencyRoundState testing;
    testing.running = true;
    testing.kind = LatencyRoundKind::viaTunnel;
    publish(testing, m_latest.results);
    PreconnectUrlTestRequest request{config, net && net->kind == NetworkKind::cellular, m_calibrator.offsetMs()};
    co_await stream(g, LatencyRoundKind::viaTunnel, std::move(request), net);
  } else if (m_platform.capabilities().preconnectUrlTests) {
    co_await preconnect(g, true);
  }
}

// The reasons only explain failures in the log, so an error here must not spoil the round. It
// becomes an empty map, and failed nodes are then logged with "no reason given".
QCoro::Task<QMap<QString, QString>> DefaultLatencyService::reasons(LatencyRoundKind kind) {
  if (kind == LatencyRoundKind::viaTunnel && m_platform.capabilities().platformKind == PlatformKind::macos) {
    co_return QMap<QString, QString>{};
  }
  try {
    const QMap<QString, QString> answer = co_await m_platform.preconnectUrlTestReasons();
    co_return answer;
  } catch (...) {
    co_return QMap<QString, QString>{};
  }
}

QCoro::Task<void> DefaultLatencyService::stream(qint64 g, LatencyRoundKind kind, PreconnectUrlTestRequest request,
                                                std::optional<NetworkSnapshot> net) {
  const LifetimeToken life = m_lifetime.token();
  const UrlTestOps ops = UrlTestOps::of(kind);
  const bool via = kind == LatencyRoundKind::viaTunnel;
  const qsizetype nodes = m_host.connectableTags().size();
  const std::chrono::seconds deadline = via ? viaTunnelLatencyDeadline(nodes) : latencyDeadline(nodes);
  // 1.
  std::optional<QString> startError;
  try {
    co_await (m_platform.*ops.start)(std::move(request));
  } catch (...) {
    startError = failureText(std::current_exception());
  }
  if (life.expired()) co_return;
  if (startError) {
    m_log.warn(kLatencyServiceTag, QString::fromLatin1(ops.startName) + QStringLiteral(" failed: ") + *startError);
    if (g != m_roundGeneration) co_return;
    // The round has no results yet, so the log gets the error line and a count of zero nodes.
    RoundLog entry{kind, {{QStringLiteral("*"), *startError}}, {}, QStringLiteral("start failed"), false, net};
    co_await writeRoundLog(std::move(entry));
    co_return;
  }
  if (life.expired() || g != m_roundGeneration) co_return;
  // 2.
  m_startedGeneration = g;
  // The time is counted from the successful start, so a slow start does not shorten the polling.
  const qint64 endUs = nowUs(m_clock) + std::chrono::microseconds(deadline).count();
  QMap<QString, int> table;
  bool dropped = false;
  bool truncated = false;
  QMap<QString, QString> why;
  // 3.
  for (;;) {
    co_await m_clock.sleep(kPollPeriod);
    if (life.expired() || g != m_roundGeneration) co_return;
    std::optional<PreconnectUrlTestProgress> progress;
    QString pollError;
    try {
      QCoro::Task<PreconnectUrlTestProgress> poll = (m_platform.*ops.poll)();
      progress = co_await withTimeout(m_clock, kPollLimit, std::move(poll));
      if (!progress) pollError = QStringLiteral("no answer within 10s");
    } catch (...) {
      pollError = failureText(std::current_exception());
    }
    if (life.expired()) co_return;
    if (!progress) {
      m_log.warn(kLatencyServiceTag, QString::fromLatin1(ops.pollName) + QStringLiteral(" failed: ") + pollError);
      if (g != m_roundGeneration) co_return;
      // A failed or late poll is not fatal; the next one is tried until the deadline. As the time
      // is checked only between polls, one begun just before the end can carry the round up to 10
      // s past it.
      if (nowUs(m_clock) < endUs) continue;
      why = co_await reasons(kind);
      if (life.expired() || g != m_roundGeneration) co_return;
      cancelUrlTest(kind);
      m_log.warn(kLatencyServiceTag, QStringLiteral("%1 latency truncated at %2s (polling kept failing)")
                                         .arg(kindWord(kind))
                                         .arg(deadline.count()));
      truncated = true;
      break;
    }
    if (g != m_roundGeneration) co_return;
    const ProgressStep step = stepOf(table, progress->results);
    // Warned about once per round. The flag also makes the round count as incomplete in the
    // memory, even if the platform later reports done.
    if (!dropped && step.lost) {
      m_log.warn(kLatencyServiceTag,
                 kindWord(kind) + QStringLiteral(" round: platform dropped earlier results (stopped elsewhere?)"));
      dropped = true;
    }
    // Values of tags the platform stopped reporting stay; the table is
    // remade and published only when a value changed.
    if (step.changed) {
      // With no tag lost, the merged table is the poll's own: shared, not made again.
      table = step.lost ? mergedProgress(table, progress->results) : progress->results;
      publish(m_latest.round, table);
    }
    // Checked before the deadline, so a round whose last poll reports done is not marked
    // truncated, however late the answer comes.
    if (progress->done) {
      why = co_await reasons(kind);
      if (life.expired() || g != m_roundGeneration) co_return;
      break;
    }
    if (nowUs(m_clock) >= endUs) {
      why = co_await reasons(kind);
      if (life.expired() || g != m_roundGeneration) co_return;
      cancelUrlTest(kind);
      m_log.warn(kLatencyServiceTag,
                 QStringLiteral("%1 latency truncated at %2s").arg(kindWord(kind)).arg(deadline.count()));
      truncated = true;
      break;
    }
  }
  // 4.
  // The last results and the end each go over every node: each takes a turn of its own.
  co_await yieldToLoop();
  if (life.expired() || g != m_roundGeneration) co_return;
  LatencyRoundState end;
  end.kind = kind;
  end.truncated = truncated;
  // The closing state has running off, which makes round() leave it alone. The table is shared
  // here and moved away only when the log entry is built.
  publish(end, table);
  // The end's steps each go over every node: each takes a turn of its own.
  co_await yieldToLoop();
  if (life.expired()) co_return;
  // From this point only the lifetime is checked, not the generation: the finished table is still
  // remembered and logged if a newer round has begun in the meantime.
  remember(table, !truncated && !dropped);
  co_await yieldToLoop();
  if (life.expired()) co_return;
  QString setup;
  if (via) {
    setup = QStringLiteral("connected (streaming, %1)").arg(enumName(m_platform.capabilities().platformKind));
  } else {
    try {
      setup = co_await m_platform.preconnectUrlTestSetup();
    } catch (...) {
      setup = QStringLiteral("unknown");
    }
    if (life.expired()) co_return;
  }
  // Handed over, not shared: the log's worker, not the loop, frees the thousands of entries.
  RoundLog entry{kind, std::move(why), std::move(table), setup, truncated, net};
  // The round counts as in flight until the log is written, so joined callers wait for it and
  // measuring() stays true although the snapshot already shows the end.
  co_await writeRoundLog(std::move(entry));
}

QCoro::Task<void> DefaultLatencyService::writeRoundLog(RoundLog entry) {
  const LifetimeToken life = m_lifetime.token();
  struct Inputs {
    qint64 wallMs;
    RoundLog entry;
    QString clockSummary;
  };
  // A line a node: the text of a big round is made on a worker.
  const qint64 size = (entry.results.size() + entry.reasons.size()) * kRoundLogWorkPerNode;
  // Named first: g++ 12 may destroy a temporary built inside co_await twice.
  const auto make = [](const Inputs& in) {
    return latencyRoundLogText(in.wallMs, in.entry.kind == LatencyRoundKind::viaTunnel, in.entry.setup,
                               in.entry.network, in.clockSummary, in.entry.reasons, in.entry.truncated,
                               in.entry.results);
  };
  // The time and the clock summary are read here on the loop, so the worker sees only this bundle
  // and no members of the service.
  Inputs inputs{m_clock.wallMs(), std::move(entry), m_calibrator.summary()};
  const QString text = co_await runHeavy(make, std::move(inputs), size);
  if (life.expired()) co_return;
  try {
    co_await m_log.writeLatencyLog(text);
  } catch (...) {
    if (life.expired()) co_return;
    // A log that cannot be written costs only a warning; the round's results are already published
    // and remembered.
    m_log.warn(kLatencyServiceTag, QStringLiteral("write latency.log failed: ") + failureText(std::current_exception()));
  }
}

// ---- results ----

void DefaultLatencyService::clearResults() {
  m_probe->clear();
  m_retest->cancelAll(QStringLiteral("results cleared"));
  m_backgroundOnly.clear();
  // Without a round there is nothing to cancel, and the generation stays as it is. The call has to
  // come before the publish below, which wipes the kind that abandon() reads.
  if (m_latest.round.running || m_latest.round.requestedBy) abandon();
  publish(LatencyRoundState{}, {});
}

QMap<QString, int> DefaultLatencyService::remembered(TimePoint now) const {
  // round() sets this flag when it opens and takes it back only if the test did not start. After
  // the first started round, remembered values therefore stay hidden for the life of the service.
  if (m_hideRemembered) return {};
  return m_memory.visible([this](const QString& tag) { return fingerprintOf(tag); }, now);
}

QCoro::Task<void> DefaultLatencyService::forgetRemembered(QMap<QString, QString> fingerprintByTag) {
  if (fingerprintByTag.isEmpty()) co_return;
  QCoro::Task<void> forgetting = m_memory.forget(std::move(fingerprintByTag));
  co_await std::move(forgetting);
}

// ---- single-node retests ----

QCoro::Task<std::optional<RetestNote>> DefaultLatencyService::retestOne(QString tag, bool background) {
  return m_retest->enqueue(std::move(tag), background);
}

std::optional<RetestNote> DefaultLatencyService::retestBlockedReason(const QString& tag) const {
  return m_retest->blockedReason(tag);
}

// The retest queue asks this through its callback. The probe is included, so a connection check
// counts as measuring just as a round does.
bool DefaultLatencyService::measuring() const {
  const LatencyRoundState& round = m_latest.round;
  return roundInFlight() || round.running || round.requestedBy || m_probe->active();
}

void DefaultLatencyService::applyRetestValue(const QString& tag, int value, bool background) {
  // Has to be worked out before the new value goes into the table, since afterwards the tag would
  // always be found there.
  const bool hadForegroundValue = m_latest.results.contains(tag) && !m_backgroundOnly.contains(tag);
  ++m_appliedCount;
  QMap<QString, int> results = m_latest.results;
  results.insert(tag, value);
  publish(m_latest.round, std::move(results));
  // A foreground value clears the mark, while a background value sets it only where no foreground
  // value stood. A node at 80 ms from a round that a background retest moves to 95 stays unmarked;
  // one that was not in the table gets marked.
  if (!background) {
    m_backgroundOnly.remove(tag);
  } else if (!hadForegroundValue) {
    m_backgroundOnly.insert(tag);
  }
  LatencyMemory::FingerprintOf fp = [this](const QString& t) { return fingerprintOf(t); };
  // Background values go into the memory as well, stamped with the wall clock.
  m_memory.recordOne(tag, value, std::move(fp), timeFromEpochMs(m_clock.wallMs()));
}

void DefaultLatencyService::cancelRetests() { m_retest->cancelAll(QStringLiteral("connection check")); }

QSet<QString> DefaultLatencyService::retesting() const { return m_retest->tags(); }

QCoro::Task<QMap<QString, int>> DefaultLatencyService::probe(QStringList tags, CancelToken cancel,
                                                             std::chrono::milliseconds timeout) {
  // Forwards to the probe, which can cancel queued retests and read the current table through the
  // callbacks set in the constructor.
  return m_probe->run(std::move(tags), std::move(cancel), timeout);
}

}  // namespace vantor
