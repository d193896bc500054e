// One engine publication (compose the state, build the tray model and the
// latency view, publish both) over 20 subscriptions × 500 nodes once the node
// text and flag caches are warm: it runs on every snapshot of every collaborator.
// And the publication an import lands with: 10,000 nodes none of whose names the
// engine has met, as the repository commits them, with the loop's own CPU time
// it took, the first time in the process and at worst later. And the same import as
// the window meets it: its servers replace the empty list its card was shown with.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>

#include "core/engine/default_presentation_rules.h"
#include "core/engine/engine_composer.h"
#include "core/engine/engine_publisher.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/selection/default_region_resolver.h"
#include "quiet_publisher_ports.h"
#include "sample_subscriptions.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_desktop_shell.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_subscription_repository.h"

namespace {

using namespace vantor;
using namespace vantor::test;

qint64 threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

SubscriptionsSnapshot publishSample() { return bench::sampleSubscriptions({.infoNodeFirst = true, .selectedTag = QStringLiteral("n7-250")}); }

void BM_EnginePublish(benchmark::State& state) {
  const auto regions = std::make_shared<DefaultRegionResolver>();
  DefaultUserFacingMessages messages;
  DefaultPresentationRules presentation;
  EngineComposer composer(regions, messages, presentation);
  FakeClock clock;
  FakeSubscriptionRepository repository;
  FakeLatencyService latency;
  FakeConnectionService connection;
  FakeDesktopShell shell;
  FakeDiagnosticLog log;
  repository.current = publishSample();
  QMap<QString, int> results;
  for (const NodeEntry& node : repository.current.merged.nodes) results.insert(node.tag, 100);
  latency.publish(LatencySnapshot{{}, results});
  EnginePublisher publisher(composer, repository, latency, connection, shell, log, clock,
                            bench::quietPublisherPorts(/*started=*/true));
  Subscription listener = publisher.states().subscribe([](const EngineState& s) { benchmark::DoNotOptimize(s); });
  publisher.publish();  // warms the caches
  for (auto _ : state) publisher.publish();
}
// Time per iteration is the cost of one publication.
BENCHMARK(BM_EnginePublish)->Unit(benchmark::kMicrosecond);

// Each round a new engine meets a new list of 10,000 names (the names differ
// from round to round, so that nothing kept in the process serves them).
void BM_EnginePublishImport(benchmark::State& state) {
  const auto regions = std::make_shared<DefaultRegionResolver>();
  DefaultUserFacingMessages messages;
  DefaultPresentationRules presentation;
  qint64 firstNs = -1;
  qint64 laterWorstNs = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SubscriptionsSnapshot imported = bench::sampleSubscriptions(
        {.infoNodeFirst = true, .selectedTag = QStringLiteral("n7-250"), .nameSuffix = QStringLiteral(" r%1").arg(round++)});
    EngineComposer composer(regions, messages, presentation);
    FakeClock clock;
    FakeSubscriptionRepository repository;
    FakeLatencyService latency;
    FakeConnectionService connection;
    FakeDesktopShell shell;
    FakeDiagnosticLog log;
    EnginePublisher publisher(composer, repository, latency, connection, shell, log, clock,
                              bench::quietPublisherPorts(/*started=*/false));
    Subscription listener = publisher.states().subscribe([](const EngineState& s) { benchmark::DoNotOptimize(s); });
    publisher.publish();  // the empty state before the import
    state.ResumeTiming();
    const qint64 start = threadCpuNs();
    repository.current = imported;
    publisher.onSubscriptionsChanged(imported);
    const qint64 held = threadCpuNs() - start;
    if (firstNs < 0) {
      firstNs = held;
    } else {
      laterWorstNs = std::max(laterWorstNs, held);
    }
  }
  state.counters["nodes"] = 20 * 500;
  state.counters["first_hold_ms"] = static_cast<double>(firstNs) / 1e6;
  state.counters["later_worst_hold_ms"] = static_cast<double>(laterWorstNs) / 1e6;
}
BENCHMARK(BM_EnginePublishImport)->Unit(benchmark::kMillisecond)->Iterations(8);

// 20 × 500 nodes shown and the new subscription's card shown empty, then its 10,000
// servers (names none met before) committed: the loop's own CPU time in the commit's
// publication and in the one that shows the servers once they are resolved, the longer
// of the two, the first time and at worst later.
void BM_EnginePublishImportIntoShownCard(benchmark::State& state) {
  const auto regions = std::make_shared<DefaultRegionResolver>();
  DefaultUserFacingMessages messages;
  DefaultPresentationRules presentation;
  qint64 firstNs = -1;
  qint64 laterWorstNs = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString suffix = QStringLiteral(" r%1").arg(round++);
    SubscriptionsSnapshot before = publishSample();
    SubscriptionSource card;
    card.id = QStringLiteral("BIG");
    card.url = QStringLiteral("https://sub.example.com/big");
    before.sources.append(card);
    SubscriptionsSnapshot imported = before;
    SubscriptionsSnapshot big = bench::sampleSubscriptions(
        {.subscriptions = 1, .nodesEach = 10000, .infoNodeFirst = true, .selectedTag = {}, .nameSuffix = suffix});
    imported.sources.last().nodes = big.sources[0].nodes;
    imported.sources.last().outboundsJson = QStringLiteral("[]");
    imported.merged.nodes.append(big.sources[0].nodes);
    EngineComposer composer(regions, messages, presentation);
    FakeClock clock;
    FakeSubscriptionRepository repository;
    FakeLatencyService latency;
    FakeConnectionService connection;
    FakeDesktopShell shell;
    FakeDiagnosticLog log;
    EnginePublisher publisher(composer, repository, latency, connection, shell, log, clock,
                              bench::quietPublisherPorts(/*started=*/false));
    bool shown = false;
    Subscription listener = publisher.states().subscribe([&shown](const EngineState& s) {
      benchmark::DoNotOptimize(s);
      shown = s.subscriptions.last().nodes.size() == 10000;
    });
    repository.current = before;
    publisher.onSubscriptionsChanged(before);
    state.ResumeTiming();
    const qint64 start = threadCpuNs();
    repository.current = imported;
    publisher.onSubscriptionsChanged(imported);
    qint64 held = threadCpuNs() - start;
    // The publication that shows them runs in a turn of its own: the CPU time since
    // the loop last went to sleep.
    qint64 asleep = threadCpuNs();
    vantor::test::spinUntil(
        [&] {
          const qint64 now = threadCpuNs();
          if (shown) {
            held = std::max(held, now - asleep);
            return true;
          }
          asleep = now;
          return false;
        },
        60000);
    if (!shown) state.SkipWithError("the imported servers were never shown");
    if (firstNs < 0) {
      firstNs = held;
    } else {
      laterWorstNs = std::max(laterWorstNs, held);
    }
  }
  state.counters["nodes"] = 10000;
  state.counters["first_hold_ms"] = static_cast<double>(firstNs) / 1e6;
  state.counters["later_worst_hold_ms"] = static_cast<double>(laterWorstNs) / 1e6;
}
BENCHMARK(BM_EnginePublishImportIntoShownCard)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
