// A connection check whose line facts hold 10,000 nodes, against fakes that
// answer at once: the time from run() to the final report, and the longest
// event-loop gap meanwhile. Argument 0: not connected (candidate lines picked
// from the 10,000); 1: connected (an all-lines test with 10,000 results).
#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <array>

#include "base/async/clock.h"
#include "core/runtime/default_connection_checker.h"
#include "loop_gap_meter.h"
#include "support/event_loop.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_http_transport.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_tunnel_platform.h"

namespace {

using namespace vantor;

constexpr int kNodes = 10000;

// Only the phase depends on `connected`; both cases get the same subscription facts and the same
// nodes.
ConnectionCheckContext bigContext(bool connected) {
  static const std::array<const char*, 6> regions{"HK", "TW", "JP", "US", "SG", "DE"};
  ConnectionCheckContext c;
  c.connection.phase = connected ? ConnectionLayerPhase::on : ConnectionLayerPhase::off;
  c.subscriptionFacts.subscriptionCount = 3;
  c.subscriptionFacts.connectableCount = kNodes;
  c.subscriptionFacts.subscriptionId = QStringLiteral("s0");
  c.subscriptionFacts.url = QStringLiteral("https://panel.test/s0");
  c.subscriptionFacts.userInfoFresh = true;
  c.subscriptionFacts.lastRefreshedAt = timeFromEpochMs(QDateTime::currentMSecsSinceEpoch());
  // Subscriptions and regions repeat in cycles of 3 and 6: node 5000 falls to "s2" (5000 % 3 = 2)
  // and to "JP" (5000 % 6 = 2).
  for (int i = 0; i < kNodes; ++i) {
    c.lineFacts.nodes << CheckNode{QStringLiteral("node-%1").arg(i), QStringLiteral("线路 %1").arg(i),
                                   QStringLiteral("s%1").arg(i % 3), QString::fromLatin1(regions[i % regions.size()])};
  }
  c.lineFacts.targetTag = QStringLiteral("node-5000");
  c.lineFacts.targetName = QStringLiteral("线路 5000");
  // Has to agree with the node list, where node-5000 was given "s2"; a different target needs its
  // name and subscription worked out again.
  c.lineFacts.targetSubscriptionId = QStringLiteral("s2");
  return c;
}

void BM_ConnectionCheck10kNodes(benchmark::State& state) {
  const bool connected = state.range(0) == 1;
  QtClock clock;
  test::FakeTunnelPlatform platform{&clock};
  platform.caps = TunnelCapabilities::windows();
  // Turned off so that the connected case takes the all-lines test, whose 10,000 results are the
  // load wanted here.
  platform.caps.singleConnectedUrlTest = false;
  platform.script.currentNetwork.setFallback(NetworkSnapshot{NetworkKind::wifi, false, false, std::nullopt});
  QMap<QString, int> all;
  // The target is the one entry with 0; the others run from 100 to 499, so node 4999 gets 100 +
  // 199 = 299.
  for (int i = 0; i < kNodes; ++i) all.insert(QStringLiteral("node-%1").arg(i), i == 5000 ? 0 : 100 + i % 400);
  platform.script.connectedUrlTestAll.setFallback(all);
  test::FakeHttpTransport transport;
  transport.sendCall.setFallback(HttpResult{204});
  test::FakeLatencyService latency;
  latency.script.probe.setFallback({{QStringLiteral("node-5000"), 120}});
  test::FakeClockCalibrator calibrator;
  test::FakeDiagnosticLog log;
  ConnectionCheckEndpoints endpoints;
  // The requests go to the fake transport, which answers 204, so these loopback addresses need no
  // server behind them.
  endpoints.captivePage = QUrl(QStringLiteral("http://127.0.0.1:1/hotspot-detect.html"));
  endpoints.domesticPage = QUrl(QStringLiteral("https://127.0.0.1:2/hotspot-detect.html"));
  endpoints.overseasPage = QUrl(QStringLiteral("https://127.0.0.1:3/generate_204"));
  DefaultConnectionChecker checker(platform, transport, latency, calibrator, log, clock, endpoints);
  // Built once outside the loop, so making 10,000 nodes is not part of the measured time.
  const ConnectionCheckContext context = bigContext(connected);

  qint64 longestGapNs = 0;
  for (auto _ : state) {
    bench::LoopGapMeter meter;
    QElapsedTimer started;
    started.start();
    bool finished = false;
    CheckReportStream stream = checker.run(context, CancelToken());
    // Each report overwrites the flag, which turns true only with one that is no longer pending.
    // The subscription is a named local so that it lasts through the wait below.
    const Subscription listening = stream->subscribe([&](const ConnectionCheckReport& r) { finished = !r.pending; });
    if (!test::spinUntil([&] { return finished; }, 60000)) {
      state.SkipWithError("the check did not end");
      // SkipWithError does not leave the loop by itself, so the break is needed.
      break;
    }
    // Manual time is given in seconds: 25,000,000 ns become 0.025 s, shown as 25 ms. Clearing the
    // log and tearing down the turn stay outside it.
    state.SetIterationTime(static_cast<double>(started.nsecsElapsed()) / 1e9);
    longestGapNs = std::max(longestGapNs, meter.longestNsUntilNow());
    // Emptied so that entries do not pile up from one check to the next.
    log.clear();
  }
  state.counters["longest_loop_gap_ms"] = static_cast<double>(longestGapNs) / 1e6;
}
BENCHMARK(BM_ConnectionCheck10kNodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
