/*
 * Drives a DefaultConnectionChecker through whole runs against scripted fakes and a clock that
 * moves only when a test advances it, then reads its two outputs: the stream of reports and the
 * log block. The fixture scripts healthy answers, and a test overrides the ones it cares about
 * before start(). advance() then moves time and drains posted work so that waiting coroutines can
 * go on. Rows settle while reports are still pending, and a run that is not abandoned ends with
 * one report that is no longer pending. Fakes, log and reports live as long as the test, so a test
 * with several runs clears reports and log in between, while call counts keep adding up.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QRegularExpression>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/runtime/default_connection_checker.h"
#include "platform/unsupported/unsupported_tunnel_platform.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_http_transport.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/qt_printers.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// The fetcher's probe as the test scripts it: answers from `script`, or, with
// `hang`, waits until its token is cancelled and fails as cancelled.
struct ScriptedProbe {
  FakeTiming timing;
  ScriptedCall<FetchedSubscription, QString> script{&timing};
  bool hang = false;
  // Holds one token per call, in call order, so that a test can look later whether the checker
  // cancelled that probe.
  QList<CancelToken> tokens;

  // Static, with the token taken by value: the coroutine frame then owns all it needs while
  // suspended and does not depend on the ScriptedProbe.
  static QCoro::Task<FetchedSubscription> untilCancelled(CancelToken token) {
    co_await token.whenCancelled();
    throw VantorFailure(FailureCode::cancelled, QString());
  }

  QCoro::Task<FetchedSubscription> call(QString url, std::optional<CancelToken> token) {
    // A token is a precondition here: the optional is read without a check, so the checker has to
    // pass one with every probe.
    tokens << *token;
    if (hang) {
      // Called only for its bookkeeping. The answer is dropped, but script.calls() still counts a
      // hanging probe, which SubscriptionProbeIsCutAtItsBudget relies on.
      script.answer(url);
      return untilCancelled(*token);
    }
    return script.answer(std::move(url));
  }
};

// A physical probe result that settles the network row as net.ok. Its lines reappear in the log
// block with the prefix "physical: ", so changing them here breaks the log checks.
PhysicalProbeResult captiveOk() {
  PhysicalProbeResult r;
  r.dns = ProbeStep::ok;
  r.http = CaptiveHttpReply{200, std::nullopt, true};
  r.lines = {QStringLiteral("dns=ok"), QStringLiteral("http=200")};
  return r;
}

// Each page has its own loopback port, so a test can tell from a request's URL which page was
// asked for. The transport is a fake, so nothing has to listen on these ports.
ConnectionCheckEndpoints loopbackEndpoints() {
  ConnectionCheckEndpoints e;
  e.captivePage = QUrl(QStringLiteral("http://127.0.0.1:1/hotspot-detect.html"));
  e.domesticPage = QUrl(QStringLiteral("https://127.0.0.1:2/hotspot-detect.html"));
  e.overseasPage = QUrl(QStringLiteral("https://127.0.0.1:3/generate_204"));
  e.resolvers = {TcpTarget{QStringLiteral("127.0.0.1"), 4}};
  return e;
}

// The order of the fields matters: they are destroyed in reverse, so the subscription and the
// stream go before the checker, and the checker goes before the clock and the fakes it was built
// on.
class ConnectionCheckRunTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeTunnelPlatform platform{&clock};
  FakeHttpTransport transport;
  FakeLatencyService latency{&clock};
  FakeClockCalibrator calibrator{&clock};
  FakeDiagnosticLog log;
  std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
  std::unique_ptr<DefaultConnectionChecker> checker;
  CheckReportStream stream;
  Subscription listening;
  QList<ConnectionCheckReport> reports;
  int freshFactsAsked = 0;

  // The fallbacks answer calls for which a test has queued nothing. Left alone they lead a
  // disconnected run to net.ok, sub.ok, line.ok and pre.ready. The two timing clocks are set here
  // because those fakes are built without one.
  void SetUp() override {
    transport.timing.clock = &clock;
    probe->timing.clock = &clock;
    platform.caps = TunnelCapabilities::windows();
    platform.script.currentNetwork.setFallback(NetworkSnapshot{NetworkKind::wifi, false, false, std::nullopt});
    platform.script.physicalProbe.setFallback(captiveOk());
    platform.script.connectedUrlTestOne.setFallback(120);
    // One 204 suits both pages: the overseas page needs it, since 200 does not count there, and
    // the domestic page accepts it too. A connected run that scripts no answers therefore ends in
    // proxy.ok.
    transport.sendCall.setFallback(HttpResult{204});
    latency.script.probe.setFallback({{QStringLiteral("t"), 95}});
    checker = std::make_unique<DefaultConnectionChecker>(platform, transport, latency, calibrator, log, clock,
                                                        loopbackEndpoints());
  }

  // Describes a user with two connectable lines, the first being the target. The last refresh lies
  // 60 seconds back, recent enough that the checker does not probe the subscription by itself; a
  // test that wants the probe resets lastRefreshedAt.
  ConnectionCheckContext context(ConnectionLayerPhase phase = ConnectionLayerPhase::off) {
    ConnectionCheckContext c;
    c.connection.phase = phase;
    c.subscriptionFacts.subscriptionCount = 1;
    c.subscriptionFacts.connectableCount = 2;
    c.subscriptionFacts.subscriptionId = QStringLiteral("s");
    c.subscriptionFacts.url = QStringLiteral("https://panel.test/s");
    c.subscriptionFacts.userInfoFresh = true;
    c.subscriptionFacts.lastRefreshedAt = timeFromEpochMs(clock.wallMs() - 60'000);
    c.lineFacts.targetTag = QStringLiteral("t");
    c.lineFacts.targetName = QStringLiteral("东京 01");
    c.lineFacts.targetSubscriptionId = QStringLiteral("s");
    c.lineFacts.nodes = {CheckNode{QStringLiteral("t"), QStringLiteral("东京 01"), QStringLiteral("s"), QStringLiteral("JP")},
                         CheckNode{QStringLiteral("u"), QStringLiteral("香港 01"), QStringLiteral("s"), QStringLiteral("HK")}};
    // The callback holds its own share of the probe, so the probe lives as long as any copy of the
    // context, even inside a suspended run.
    const std::shared_ptr<ScriptedProbe> p = probe;
    c.probeSubscription = [p](QString url, std::optional<CancelToken> token) { return p->call(std::move(url), token); };
    // No value means that it is unknown whether the target needs a correct clock.
    c.isTargetTimeSensitive = [](QString) -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; };
    return c;
  }

  // Subscribes before draining, so reports made by the posted work are not missed. Assigning the
  // stream and the subscription lets go of those from an earlier run, and an abandoned run stops
  // silently, so let the earlier run finish first.
  void start(ConnectionCheckContext c, CancelToken token = CancelToken()) {
    stream = checker->run(std::move(c), token);
    listening = stream->subscribe([this](const ConnectionCheckReport& r) { reports << r; });
    drainPostedWork();
  }

  // Moving the clock is not enough by itself: work posted by expired timers runs in the drain, and
  // only after it do the reports reflect the new time.
  void advance(std::chrono::milliseconds d) {
    clock.advance(d);
    drainPostedWork();
  }

  // Needs at least one report. The reference holds only until the list grows or is cleared, so do
  // not keep it across advance().
  const ConnectionCheckReport& last() const { return reports.back(); }
  bool done() const { return !reports.isEmpty() && !reports.back().pending; }

  // Lists the codes in row order: local network, subscriptions, current node, proxy. The summary
  // line of the log uses the same order.
  QStringList codes() const {
    QStringList out;
    for (const CheckRow& r : last().rows()) out << r.code;
    return out;
  }

  // The lines of the one "conncheck" info block; empty when none was written.
  QStringList block() const {
    QStringList found;
    int blocks = 0;
    for (const auto& e : log.entries()) {
      if (e.tag == u"conncheck" && e.level == LogLevel::info) {
        ++blocks;
        found = e.message.split(u'\n');
      }
    }
    // Reading the block also checks that at most one was written, which is why a test with several
    // runs must clear the log before each new one.
    EXPECT_LE(blocks, 1);
    return found;
  }
};

}  // namespace

TEST_F(ConnectionCheckRunTest, ReportsFromRunningRowsToAFinalReportAndOneLogBlock) {
  start(context());
  ASSERT_FALSE(reports.isEmpty());
  const ConnectionCheckReport& first = reports.front();
  EXPECT_TRUE(first.pending);
  EXPECT_EQ(first.phase, CheckPhase::disconnected);
  for (const CheckRow& r : first.rows()) {
    EXPECT_EQ(r.state, CheckRowState::running);
    EXPECT_EQ(r.detail, QStringLiteral("检查中…"));
    EXPECT_EQ(r.code, QString());
  }
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(codes(), (QStringList{"net.ok", "sub.ok", "line.ok", "pre.ready"}));
  EXPECT_EQ(last().currentNode.detail, QStringLiteral("东京 01 · 95 ms"));
  // Only the last report may say it is final; a listener that stops at the first non-pending
  // report would otherwise miss rows.
  for (qsizetype i = 0; i + 1 < reports.size(); ++i) EXPECT_TRUE(reports[i].pending);
  EXPECT_EQ(probe->script.calls(), 0);

  const QStringList lines = block();
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("==== 连接检查 ===="));
  EXPECT_EQ(lines[1], QStringLiteral("phase=disconnected method=quick"));
  EXPECT_EQ(lines.back(), QStringLiteral("summary rows=net.ok,sub.ok,line.ok,pre.ready"));
  // The offset after the plus sign is left open as digits. The slot text is escaped because it
  // contains dots and a plus, and with both ends anchored a count of 1 shows that each slot
  // settled exactly once.
  for (const char* slot : {"localNetwork=net.ok +", "subscriptions=sub.ok +", "currentNode=line.ok +", "proxy=pre.ready +"}) {
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(QString::fromLatin1(slot)) +
                                              QStringLiteral("\\d+ms$")))
                  .size(),
              1)
        << slot;
  }
  EXPECT_TRUE(lines.contains(QStringLiteral("physical: dns=ok")));
  // The latency fallback measures only t, at 95 ms. The second candidate, u, is missing from that
  // map and is logged as a dash.
  EXPECT_TRUE(lines.contains(QStringLiteral("candidates=2 t:95 u:-")));
  EXPECT_TRUE(lines.contains(QStringLiteral("clock: not measured in this process")));
  // The candidate probe ran with the check's budget.
  EXPECT_EQ(std::get<2>(latency.script.probe.lastArg()), 30s);
  // A timer still active here would mean that a budget or the global limit outlived the run.
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST_F(ConnectionCheckRunTest, LastFailureJoinsThePhaseLine) {
  ConnectionCheckContext c = context();
  // The phase itself stays off. The stored failure alone turns the logged phase into failed and
  // adds its code, while the row's advice is failureText word for word.
  c.connection.failure = std::make_shared<VantorFailure>(FailureCode::coreCrashed, QStringLiteral("内核崩溃了"));
  c.failureText = QStringLiteral("内核崩溃了");
  start(std::move(c));
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(block().value(1), QStringLiteral("phase=failed method=quick lastFailure=coreCrashed"));
  EXPECT_EQ(last().proxy.code, QStringLiteral("pre.lastFailure"));
  EXPECT_EQ(last().proxy.advice, QStringLiteral("内核崩溃了"));
}

TEST_F(ConnectionCheckRunTest, BusyPhasesSettleFromTheFactsWithoutProbing) {
  ConnectionCheckContext c = context(ConnectionLayerPhase::connecting);
  c.subscriptionFacts.lastRefreshedAt.reset();  // would be probed in any other phase
  start(std::move(c));
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(last().proxy.code, QStringLiteral("proxy.busy"));
  EXPECT_EQ(last().proxy.detail, QStringLiteral("连接中…"));
  EXPECT_EQ(last().currentNode.code, QStringLiteral("line.busy"));
  // The row is sub.ok although the refresh time is gone: in a busy phase it is settled from the
  // facts at hand, and the two call counts below must stay at zero.
  EXPECT_EQ(last().subscriptions.code, QStringLiteral("sub.ok"));
  EXPECT_EQ(probe->script.calls(), 0);
  EXPECT_EQ(platform.script.physicalProbe.calls(), 0);

  reports.clear();
  log.clear();
  start(context(ConnectionLayerPhase::disconnecting));
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(last().proxy.detail, QStringLiteral("正在断开…"));
  EXPECT_EQ(last().currentNode.detail, QStringLiteral("正在断开…"));
}

TEST_F(ConnectionCheckRunTest, LocalNetworkBudgetInfersFromTheSystem) {
  // Never completed, so the physical probe stays open and only the budget can settle the row:
  // still running at 8,999 ms, inferred at 9,000 ms.
  Completer<std::optional<PhysicalProbeResult>> held = platform.script.physicalProbe.pushHeld();
  start(context());
  advance(8999ms);
  EXPECT_EQ(last().localNetwork.state, CheckRowState::running);
  advance(1ms);
  EXPECT_EQ(last().localNetwork.code, QStringLiteral("net.inferred"));
  advance(1s);
  ASSERT_TRUE(done());
  const QStringList lines = block();
  EXPECT_TRUE(lines.contains(QStringLiteral("local network: budget reached, inferring from system state")));
  EXPECT_TRUE(lines.contains(QStringLiteral("physical: not available")));
  EXPECT_TRUE(lines.filter(QStringLiteral("localNetwork=net.inferred +9000ms")).size() == 1);

  // Without a network there is nothing to probe.
  reports.clear();
  log.clear();
  // A pushed answer serves one call and goes before the fallback, so only this second run sees a
  // machine without a network.
  platform.script.currentNetwork.push(NetworkSnapshot{NetworkKind::none, false, false, std::nullopt});
  start(context());
  advance(1s);
  EXPECT_EQ(last().localNetwork.code, QStringLiteral("net.none"));
  EXPECT_EQ(last().currentNode.code, QStringLiteral("line.skipNet"));
  // The one call is from the first run. Clearing reports and log does not reset the counter, so an
  // unchanged 1 shows that the second run did not probe.
  EXPECT_EQ(platform.script.physicalProbe.calls(), 1);
}

TEST_F(ConnectionCheckRunTest, SubscriptionProbeIsCutAtItsBudget) {
  ConnectionCheckContext c = context();
  c.subscriptionFacts.lastRefreshedAt.reset();
  probe->hang = true;
  start(std::move(c));
  // One millisecond short of the 16 s budget the probe must still be untouched; the next step
  // reaches 16,000 ms, where its token is cancelled and the run ends at once.
  advance(15999ms);
  EXPECT_EQ(probe->script.calls(), 1);
  EXPECT_FALSE(probe->tokens.front().isCancelled());
  EXPECT_FALSE(done());
  advance(1ms);
  EXPECT_TRUE(probe->tokens.front().isCancelled());
  ASSERT_TRUE(done());
  EXPECT_EQ(last().subscriptions.code, QStringLiteral("sub.fetchFailed"));
  // The hanging probe itself fails as cancelled once its token is cut, yet the log has to name the
  // cause, the spent budget, as timedOut.
  EXPECT_TRUE(block().contains(QStringLiteral("subscription probe: failed timedOut")));
}

TEST_F(ConnectionCheckRunTest, WaitsForAnInFlightRefreshWithFreshFacts) {
  ConnectionCheckContext c = context();
  c.subscriptionFacts.refreshing = true;
  // The lambda is mutable because it changes its own copy of the facts. The counter lives in the
  // fixture, so the test still sees it after the context has been moved into the checker.
  c.refreshSubscriptionFacts = [this, facts = c.subscriptionFacts]() mutable {
    ++freshFactsAsked;
    if (freshFactsAsked == 3) {
      facts.refreshing = false;
      // Usage of 95 GiB against 100 GiB leaves 5 GiB, which must give sub.low. The casts come
      // before the shifts because 95 << 30 does not fit in a 32-bit int.
      facts.userInfo = SubscriptionUserInfo{0, qint64(95) << 30, qint64(100) << 30, std::nullopt, false};
    }
    return facts;
  };
  start(std::move(c));
  EXPECT_EQ(last().subscriptions.code, QStringLiteral("sub.ok"));  // the preliminary row
  advance(1000ms);
  // Two asks fall within the first 1,000 ms and the third exactly at 1,500 ms, in keeping with one
  // ask every 500 ms. Once the facts say that the refresh is over, no further ask may follow.
  EXPECT_EQ(freshFactsAsked, 2);
  advance(499ms);
  EXPECT_EQ(freshFactsAsked, 2);
  advance(1ms);
  EXPECT_EQ(freshFactsAsked, 3);
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(freshFactsAsked, 3);
  EXPECT_EQ(last().subscriptions.code, QStringLiteral("sub.low"));
  EXPECT_TRUE(block().contains(QStringLiteral("subscription: waited for an in-flight refresh (still loading: false)")));
}

TEST_F(ConnectionCheckRunTest, DeadLineWhileConnectedProbesTheSubscriptionBeforeTheEnd) {
  platform.caps.singleConnectedUrlTest = false;
  // Without the single-line test the checker measures all lines. A result of 0 counts as no
  // answer, so the target is down although it appears in the map.
  platform.script.connectedUrlTestAll.setFallback({{QStringLiteral("t"), 0}});
  // The expiry lies 3,600,000 ms, one hour, before the fake clock's present. The context's own
  // facts look healthy, so only the probe started by the dead line can bring this to light.
  SubscriptionUserInfo expired{0, 0, qint64(10) << 30, timeFromEpochMs(clock.wallMs() - 3'600'000), false};
  probe->script.setFallback(FetchedSubscription{QString(), expired});
  start(context(ConnectionLayerPhase::on));
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(last().currentNode.code, QStringLiteral("line.down"));
  EXPECT_EQ(last().subscriptions.code, QStringLiteral("sub.expired"));
  EXPECT_EQ(probe->script.calls(), 1);
  // Every slot had settled before; the escalation's row came with a pending report.
  const qsizetype escalated = reports.size() - 2;
  // The last report is the final one, so the one before it, at size() - 2, has to carry the new
  // subscription row while still pending.
  EXPECT_TRUE(reports[escalated].pending);
  EXPECT_EQ(reports[escalated].subscriptions.code, QStringLiteral("sub.expired"));
  const QStringList lines = block();
  EXPECT_TRUE(lines.contains(QStringLiteral("connected all: 1 results")));
  const qsizetype at = lines.indexOf(QStringLiteral("escalation: probing subscription"));
  ASSERT_GE(at, 0);
  EXPECT_EQ(lines.value(at + 1), QStringLiteral("subscription probe: fetched userInfo=yes"));
}

TEST_F(ConnectionCheckRunTest, GlobalLimitSettlesWhatIsLeft) {
  // Two answers are held because a connected run asks for two pages. Held answers pay no heed to a
  // request's deadline, so the proxy row stays open until the limit at 44,999 + 1 = 45,000 ms.
  transport.sendCall.pushHeld();
  transport.sendCall.pushHeld();
  start(context(ConnectionLayerPhase::on));
  advance(44'999ms);
  EXPECT_FALSE(done());
  EXPECT_EQ(last().proxy.state, CheckRowState::running);
  advance(1ms);
  ASSERT_TRUE(done());
  EXPECT_EQ(last().proxy.code, QStringLiteral("check.timeout"));
  // The limit touches only open slots: a row that has settled keeps its result, and the proxy line
  // in the log says "(global limit)" in place of an offset.
  EXPECT_EQ(last().currentNode.code, QStringLiteral("line.ok"));
  const QStringList lines = block();
  EXPECT_TRUE(lines.contains(QStringLiteral("global limit reached")));
  EXPECT_TRUE(lines.contains(QStringLiteral("proxy=check.timeout (global limit)")));
  EXPECT_EQ(lines.back(), QStringLiteral("summary rows=net.ok,sub.ok,line.ok,check.timeout"));
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST_F(ConnectionCheckRunTest, CancellingTheTokenEndsWithWaitingRows) {
  // With the preflight and the latency probe held, the proxy and current node rows stay open while
  // the other two settle, so the cancel meets a half-finished run.
  platform.script.preflight.pushHeld();
  latency.script.probe.pushHeld();
  CancelToken token;
  start(context(), token);
  advance(100ms);
  const qsizetype before = reports.size();
  token.cancel();
  drainPostedWork();
  // A cancel yields exactly one more report. It keeps settled rows and turns open ones into
  // waiting rows without detail or code.
  ASSERT_EQ(reports.size(), before + 1);
  EXPECT_FALSE(last().pending);
  EXPECT_EQ(last().localNetwork.code, QStringLiteral("net.ok"));
  for (const CheckRow& r : {last().currentNode, last().proxy}) {
    EXPECT_EQ(r.state, CheckRowState::waiting);
    EXPECT_EQ(r.detail, QString());
    EXPECT_EQ(r.code, QString());
  }
  EXPECT_EQ(block().back(), QStringLiteral("cancelled"));
  EXPECT_EQ(clock.activeTimerCount(), 0u);
  // Sixty seconds is past the 45 s limit, so any timer or coroutine that survived the cancel would
  // show up as an extra report.
  advance(60s);
  EXPECT_EQ(reports.size(), before + 1);
}

TEST_F(ConnectionCheckRunTest, AbandonedStreamStopsWithoutReportOrBlock) {
  // Letting go of either the stream or the last subscription must be enough to stop a run, so each
  // case drops one and keeps the other.
  const std::vector<std::pair<const char*, std::function<void()>>> leaving = {
      {"stream dropped", [this] { stream.reset(); }},
      {"last listener left", [this] { listening.reset(); }},
  };
  for (const auto& [name, leave] : leaving) {
    SCOPED_TRACE(name);
    reports.clear();
    log.clear();
    ConnectionCheckContext c = context();
    c.subscriptionFacts.lastRefreshedAt.reset();
    probe->hang = true;
    // Emptied for each case so that the size check and front() speak of this run's probe and not
    // of the one cancelled before.
    probe->tokens.clear();
    start(std::move(c));
    advance(100ms);
    ASSERT_EQ(probe->tokens.size(), 1);
    const qsizetype seen = reports.size();
    leave();
    drainPostedWork();
    EXPECT_TRUE(probe->tokens.front().isCancelled());
    EXPECT_EQ(clock.activeTimerCount(), 0u);
    advance(60s);
    EXPECT_EQ(reports.size(), seen);
    // Unlike a cancelled token, which ends with a report and a block whose last line is
    // "cancelled", an abandoned run leaves neither.
    EXPECT_TRUE(block().isEmpty());
    // The case released only one of the two; dropping both lets the next case start with nothing
    // left over.
    stream.reset();
    listening.reset();
  }
}

TEST_F(ConnectionCheckRunTest, ConnectedLineTests) {
  // A platform without the single-line form says so by failing: all lines then.
  platform.script.connectedUrlTestOne.pushFailure(UnsupportedOperationException(QStringLiteral("no single test")));
  platform.script.connectedUrlTestAll.push({{QStringLiteral("t"), 77}});
  start(context(ConnectionLayerPhase::on));
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(platform.script.connectedUrlTestAll.calls(), 1);
  EXPECT_EQ(last().currentNode.detail, QStringLiteral("东京 01 · 77 ms"));

  reports.clear();
  log.clear();
  // The answer never comes, so the 30 s budget decides. The checker must then also tell the
  // platform to stop the test: no cancel call at 29,999 ms, one at 30,000 ms.
  platform.script.connectedUrlTestOne.pushHeld();
  start(context(ConnectionLayerPhase::on));
  advance(29'999ms);
  EXPECT_EQ(platform.script.cancelConnectedUrlTestOne.calls(), 0);
  advance(1ms);
  EXPECT_EQ(platform.script.cancelConnectedUrlTestOne.calls(), 1);
  ASSERT_TRUE(done());
  EXPECT_EQ(last().currentNode.code, QStringLiteral("line.down"));
  EXPECT_TRUE(block().contains(QStringLiteral("connected single: timed out")));
}

TEST_F(ConnectionCheckRunTest, ProxyReachabilityWhileConnected) {
  struct Case {
    const char* name;
    int overseas;
    int domestic;
    const char* code;
  };
  // The two pages have different standards: overseas passes with 204 but fails with 200, while
  // domestic passes with 200 and even with the redirect 301, and fails with 404 and 500.
  const std::vector<Case> cases = {
      {"both answer", 204, 200, "proxy.ok"},
      {"overseas fails", 503, 301, "proxy.overseasDown"},
      {"domestic fails", 204, 500, "proxy.domesticDown"},
      {"overseas 200 is no success", 200, 404, "proxy.down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    log.clear();
    // Answers are handed out in call order and the checker asks the overseas page first. Were that
    // order to change, the two one-sided cases would swap their codes.
    transport.sendCall.push(HttpResult{c.overseas});
    transport.sendCall.push(HttpResult{c.domestic});
    start(context(ConnectionLayerPhase::on));
    advance(1s);
    ASSERT_TRUE(done());
    EXPECT_EQ(last().proxy.code, QString::fromLatin1(c.code));
  }
  const auto& requests = transport.sendCall.args();
  // The arguments of all cases are kept, so the last two entries are the requests of the last run,
  // overseas before domestic.
  const HttpRequestSpec& overseas = requests[requests.size() - 2];
  const HttpRequestSpec& domestic = requests.back();
  EXPECT_EQ(overseas.method, HttpMethod::get);
  EXPECT_EQ(overseas.uri, QUrl(QStringLiteral("https://127.0.0.1:3/generate_204")));
  EXPECT_EQ(domestic.method, HttpMethod::head);
  EXPECT_EQ(domestic.headers.value(QStringLiteral("cache-control")), QStringLiteral("no-cache"));
  EXPECT_EQ(domestic.maxBytes, 1024);
  EXPECT_EQ(domestic.totalDeadline, 5s);
}

TEST_F(ConnectionCheckRunTest, PhysicalProbeSkippedWhileConnectedWhenOnlyAllowedDisconnected) {
  platform.caps.physicalProbeSupport = PhysicalProbeSupport::whenDisconnected;
  start(context(ConnectionLayerPhase::on));
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(platform.script.physicalProbe.calls(), 0);
  // With the probe ruled out, the row still settles, by inference from the system state as it does
  // after a spent budget.
  EXPECT_EQ(last().localNetwork.code, QStringLiteral("net.inferred"));
}

TEST_F(ConnectionCheckRunTest, ASlotThatThrowsSettlesAsTimedOut) {
  ConnectionCheckContext c = context();
  // The refreshing flag is what makes the checker ask for fresh facts; without it the throwing
  // callback would not be reached.
  c.subscriptionFacts.refreshing = true;
  c.refreshSubscriptionFacts = []() -> CheckSubscriptionFacts { throw std::runtime_error("facts gone"); };
  start(std::move(c));
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(last().subscriptions.code, QStringLiteral("check.timeout"));
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] conncheck: subscriptions task threw: facts gone")));
  EXPECT_TRUE(block().contains(QStringLiteral("subscriptions task threw: facts gone")));
}

TEST_F(ConnectionCheckRunTest, PlatformFailuresBecomeRowsAndWarnings) {
  platform.script.physicalProbe.pushFailure(std::runtime_error("probe broke"));
  platform.script.preflight.pushFailure(std::runtime_error("host gone"));
  start(context());
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(last().localNetwork.code, QStringLiteral("net.inferred"));
  // A failed preflight does not hold the user back: the row still reads ready, and the failure
  // shows only as a warning in the log.
  EXPECT_EQ(last().proxy.code, QStringLiteral("pre.ready"));
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] conncheck: physicalProbe threw: probe broke")));
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] conncheck: preflight threw: host gone")));
}

namespace {

// Only quick mode on Windows owns the system proxy: there a foreign one,
// read from the preflight beside the reachability requests, is the finding.
TEST_F(ConnectionCheckRunTest, ConnectedInQuickModeWithAForeignSystemProxy) {
  struct Case {
    const char* name;
    TunnelCapabilities caps;
    TunnelMethod method;
    QStringList programs;
    std::optional<bool> foreign;
    int preflights;
    const char* code;
    QString advice;
  };
  TunnelPreflight base;
  const QString generic = QStringLiteral("系统代理被别的软件改掉了：退出其他代理软件后断开重连。");
  const std::vector<Case> cases = {
      {"unnamed taker", TunnelCapabilities::windows(), TunnelMethod::quick, {}, true, 1, "proxy.sysproxyStolen", generic},
      {"named taker", TunnelCapabilities::windows(), TunnelMethod::quick, {QStringLiteral("OtherProxy")}, true, 1,
       "proxy.sysproxyStolen", QStringLiteral("系统代理被别的软件改掉了：退出 OtherProxy 后断开重连。")},
      {"the proxy is ours", TunnelCapabilities::windows(), TunnelMethod::quick, {}, false, 1, "proxy.ok", QString()},
      {"TUN does not use it", TunnelCapabilities::windows(), TunnelMethod::tun, {}, true, 0, "proxy.ok", QString()},
      {"not on Windows", TunnelCapabilities::fallback(), TunnelMethod::quick, {}, true, 0, "proxy.ok", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    log.clear();
    platform.caps = c.caps;
    // Set for every case, so that the capability sets do not differ in this flag.
    platform.caps.connectedUrlTests = true;
    // The counter runs on through all cases, so each case compares the difference.
    const qsizetype before = platform.script.preflight.calls();
    TunnelPreflight preflight = base;
    preflight.foreignSystemProxy = c.foreign;
    preflight.conflictingApps = c.programs;
    preflight.lines = {QStringLiteral("sysproxy=foreign")};
    platform.script.preflight.push(preflight);
    ConnectionCheckContext ctx = context(ConnectionLayerPhase::on);
    ctx.tunnelMethod = c.method;
    start(std::move(ctx));
    advance(1s);
    ASSERT_TRUE(done());
    EXPECT_EQ(last().proxy.code, QString::fromLatin1(c.code));
    EXPECT_EQ(platform.script.preflight.calls() - before, c.preflights);
    EXPECT_EQ(block().contains(QStringLiteral("preflight: sysproxy=foreign")), c.preflights == 1);
    if (!c.advice.isEmpty()) EXPECT_EQ(last().proxy.advice.value_or(QString()), c.advice);
    // The cases that must not read the preflight leave their answer in the queue, where the next
    // case would pick it up instead of its own.
    platform.script.preflight.clearQueue();
  }
}

// A down target is asked about only when it measured nothing; a clock five
// minutes off then matters only for a target that needs a correct clock.
TEST_F(ConnectionCheckRunTest, ADownTargetAsksWhetherItNeedsACorrectClockForThreeSeconds) {
  FakeTiming timing{&clock};
  ScriptedCall<std::optional<bool>, QString> sensitive{&timing};
  // 300,000 ms is five minutes, the figure that the expected advice text names.
  calibrator.reading = ClockReading{300'000, ClockSource::ntp, false};
  const QString clockAdvice = QStringLiteral("另外设备时间差了约 5 分钟");
  const auto run = [&](QMap<QString, int> measured) {
    reports.clear();
    log.clear();
    latency.script.probe.push(std::move(measured));
    ConnectionCheckContext c = context();
    c.isTargetTimeSensitive = [&sensitive](QString tag) { return sensitive.answer(std::move(tag)); };
    start(std::move(c));
  };

  struct Case {
    const char* name;
    std::function<void()> script;
    bool advised;
  };
  const std::vector<Case> cases = {
      {"needs it", [&] { sensitive.push(true); }, true},
      {"does not", [&] { sensitive.push(false); }, false},
      {"unknown", [&] { sensitive.push(std::nullopt); }, false},
      {"lookup fails", [&] { sensitive.pushFailure(std::runtime_error("no outbound")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    // Only u answers. The target t is missing from the map, which makes it a down line without a
    // measurement, the condition for the lookup.
    run({{QStringLiteral("u"), 80}});
    advance(1s);
    ASSERT_TRUE(done());
    EXPECT_EQ(sensitive.lastArg(), QStringLiteral("t"));
    EXPECT_EQ(last().currentNode.state, CheckRowState::failed);
    EXPECT_EQ(last().currentNode.advice.value_or(QString()).contains(clockAdvice), c.advised)
        << last().currentNode.advice.value_or(QString()).toStdString();
  }

  // A lookup that never answers holds the row for 3 s, then counts as unknown.
  [[maybe_unused]] Completer<std::optional<bool>> never = sensitive.pushHeld();
  run({});
  // The latency answer takes no clock time, so the lookup's 3 s count from the start of the run:
  // 1,000 + 1,999 ms is still too early, and one more reaches 3,000.
  advance(1s);
  advance(1'999ms);
  EXPECT_FALSE(done());
  advance(1ms);
  ASSERT_TRUE(done());
  EXPECT_FALSE(last().currentNode.advice.value_or(QString()).contains(clockAdvice));

  // A target that answered is never asked about.
  const qsizetype asked = sensitive.calls();
  run({{QStringLiteral("t"), 95}});
  advance(1s);
  ASSERT_TRUE(done());
  EXPECT_EQ(sensitive.calls(), asked);
  EXPECT_EQ(last().currentNode.state, CheckRowState::passed);
}

}  // namespace
