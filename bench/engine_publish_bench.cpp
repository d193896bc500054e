// One engine publication (compose the state, build the tray model and the
// latency view, publish both) over 20 subscriptions × 500 nodes once the node
// text and flag caches are warm: it runs on every snapshot of every collaborator.

#include <benchmark/benchmark.h>

#include "core/engine/default_presentation_rules.h"
#include "core/engine/engine_composer.h"
#include "core/engine/engine_publisher.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/selection/default_region_resolver.h"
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

SubscriptionsSnapshot publishSample() { return bench::sampleSubscriptions({.infoNodeFirst = true, .selectedTag = QStringLiteral("n7-250")}); }

void BM_EnginePublish(benchmark::State& state) {
  DefaultRegionResolver regions;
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
                            EnginePublisherPorts{
                                .prefs = [] { return AppPreferences{}; },
                                .setPrefs = [](AppPreferences) {},
                                .rules = [] { return QList<UserRule>{}; },
                                .removingIds = [] { return QSet<QString>{}; },
                                .engineNote = [] { return std::optional<QString>(); },
                                .clearEngineNote = [] {},
                                .notificationsBlockedBySystem = [] { return false; },
                                .started = [] { return true; },
                                .subscriptionsChanged = [](QList<SubscriptionSource>) {},
                            });
  Subscription listener = publisher.states().subscribe([](const EngineState& s) { benchmark::DoNotOptimize(s); });
  publisher.publish();  // warms the caches
  for (auto _ : state) publisher.publish();
}
// Time per iteration is the cost of one publication.
BENCHMARK(BM_EnginePublish)->Unit(benchmark::kMicrosecond);

}  // namespace
