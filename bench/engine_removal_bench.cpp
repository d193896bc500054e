// Removing one of 20 subscriptions × 500 nodes (and one of two × 10,000): the synchronous half, which
// runs inside the user's tap (it hides the subscription, settles the
// selection preference and publishes the state), the longest the loop's own
// CPU went without a turn over the whole removal (the first removal in the
// process, and the worst later one), and the fingerprint collection alone.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>

#include "core/engine/default_presentation_rules.h"
#include "core/engine/engine_composer.h"
#include "core/engine/engine_publisher.h"
#include "core/engine/engine_subscription_commands.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/selection/default_region_resolver.h"
#include "core/selection/default_selection_policy.h"
#include "quiet_publisher_ports.h"
#include "loop_gap_meter.h"
#include "sample_subscriptions.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_desktop_shell.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_subscription_repository.h"

namespace {

using namespace vantor;
using namespace vantor::test;

// 20 subscriptions of `nodesEach` nodes, or, past 500 each, two: the last holds the selected node.
SubscriptionsSnapshot removalSample(int nodesEach = 500) {
  const int subscriptions = nodesEach > 500 ? 2 : 20;
  return bench::sampleSubscriptions({.subscriptions = subscriptions,
                                     .nodesEach = nodesEach,
                                     .shareLinks = true,
                                     .selectedTag = QStringLiteral("n%1-250").arg(subscriptions - 1)});
}

// The removal of the last subscription, which holds the selected node.
void removeLast(benchmark::State& state, int nodesEach) {
  const auto regions = std::make_shared<DefaultRegionResolver>();
  DefaultUserFacingMessages messages;
  DefaultPresentationRules presentation;
  EngineComposer composer(regions, messages, presentation);
  DefaultSelectionPolicy selection;
  FakeClock clock;
  FakeSubscriptionRepository repository;
  FakeLatencyService latency;
  FakeConnectionService connection;
  FakeDesktopShell shell;
  FakeDiagnosticLog log;
  const SubscriptionsSnapshot sample = removalSample(nodesEach);
  const QString removed = sample.sources.back().id;
  repository.current = sample;
  AppPreferences prefs;
  prefs.automaticSelection = false;
  std::unique_ptr<EngineSubscriptionCommands> commands;
  EnginePublisher publisher(composer, repository, latency, connection, shell, log, clock,
                            [&] {
                              EnginePublisherPorts ports = bench::quietPublisherPorts(/*started=*/true);
                              ports.prefs = [&] { return prefs; };
                              ports.setPrefs = [&](AppPreferences p) { prefs = p; };
                              ports.removingIds = [&] { return commands->removingIds(); };
                              return ports;
                            }());
  Subscription listener = publisher.states().subscribe([](const EngineState& s) { benchmark::DoNotOptimize(s); });
  Subscription fed =
      repository.snapshots().subscribe([&](const SubscriptionsSnapshot& s) { publisher.onSubscriptionsChanged(s); });
  const auto fresh = [&] {
    commands = std::make_unique<EngineSubscriptionCommands>(
        repository, connection, latency, selection, log,
        EngineSubscriptionPorts{
            .prefs = [&] { return prefs; },
            .setPrefs = [&](AppPreferences p) { prefs = p; },
            .shownSelectedTag = [&] { return publisher.state().selectedTag; },
            .publish = [&] { publisher.publish(); },
        });
    repository.current = sample;
    prefs.automaticSelection = false;
    publisher.publish();  // the shown state before the tap; warms the caches
  };
  fresh();
  qint64 firstNs = -1;
  qint64 laterWorstNs = 0;
  for (auto _ : state) {
    auto loop = std::make_unique<vantor::bench::LoopGapMeter>();
    commands->removeSubscription(removed);
    state.PauseTiming();
    // The asynchronous half runs to its end before the next round starts.
    while (!commands->removingIds().isEmpty()) QCoreApplication::processEvents();
    // A tick after the last step, so that the meter sees it.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3) QCoreApplication::processEvents();
    loop->stop();
    if (firstNs < 0) {
      firstNs = loop->longestBusyNs();
    } else {
      laterWorstNs = std::max(laterWorstNs, loop->longestBusyNs());
    }
    loop.reset();
    fresh();
    state.ResumeTiming();
  }
  // The loop's longest hold over a whole removal: the tap and every step after it.
  state.counters["first_hold_ms"] = static_cast<double>(firstNs) / 1e6;
  state.counters["later_worst_hold_ms"] = static_cast<double>(laterWorstNs) / 1e6;
}
void BM_RemoveSubscriptionSynchronousHalf(benchmark::State& state) { removeLast(state, 500); }
BENCHMARK(BM_RemoveSubscriptionSynchronousHalf)->Unit(benchmark::kMillisecond)->Iterations(10);
// A provider's list of 10,000 nodes, the largest a user meets.
void BM_RemoveBigSubscriptionSynchronousHalf(benchmark::State& state) { removeLast(state, 10000); }
BENCHMARK(BM_RemoveBigSubscriptionSynchronousHalf)->Unit(benchmark::kMillisecond)->Iterations(10);

// Tag → fingerprint of the removed subscription's 500 nodes, the last of 20
// (the scan over the earlier ones is the longest).
void BM_RemovedNodeFingerprints(benchmark::State& state) {
  const SubscriptionsSnapshot sample = removalSample();
  for (auto _ : state) {
    QMap<QString, QString> fingerprints = EngineSubscriptionCommands::fingerprintsOf(sample, QStringLiteral("SUB-19"));
    benchmark::DoNotOptimize(fingerprints);
  }
}
BENCHMARK(BM_RemovedNodeFingerprints)->Unit(benchmark::kMillisecond);

}  // namespace
