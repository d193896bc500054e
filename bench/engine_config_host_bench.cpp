// Preparing a connect configuration for 20 subscriptions × 500 nodes: the
// whole call and the longest time the event loop went without a turn, beside
// the time it took to set up (the merged list is made one node at a time); and
// rebuilding the node fingerprints for those 10,000 nodes (the time until the
// new table is in), with the longest the loop was held meanwhile (its own CPU
// time between two turns, on average and at most).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "base/async/worker_pool.h"
#include "loop_gap_meter.h"
#include "core/engine/engine_config_host.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "sample_outbounds.h"
#include "support/event_loop.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_ruleset_installer.h"
#include "support/fakes/fake_subscription_repository.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/run_task.h"

namespace {

using namespace vantor;
using namespace vantor::test;

constexpr int kMergedNodes = 20 * 500;

SubscriptionsSnapshot mergedSnapshot() {
  nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
  SubscriptionsSnapshot s;
  for (int i = 0; i < kMergedNodes; ++i) {
    outbounds.push_back(vantor::bench::sampleOutbound(i));
    const QString tag = vantor::bench::sampleTag(i);
    s.merged.nodes.append(NodeEntry{tag, tag, QStringLiteral("vless://node-%1@example.net:443").arg(i)});
  }
  s.merged.outboundsJson = QString::fromStdString(outbounds.dump());
  return s;
}

struct HostRig {
  FakeSubscriptionRepository repository;
  FakeTunnelPlatform platform;
  FakeRulesetInstaller installer;
  FakeDiagnosticLog log;
  std::shared_ptr<FakePlatformPreferences> storage = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{storage, log};
  std::unique_ptr<EngineConfigHost> host;

  HostRig() {
    repository.current = mergedSnapshot();
    platform.caps.platformKind = PlatformKind::windows;
    installer.ensure.setFallback(QStringLiteral("/var/lib/vantor/geo"));
    EngineConfigHost::Getters g;
    g.preferences = [] {
      AppPreferences p;
      p.tunnelMethod = TunnelMethod::tun;
      return p;
    };
    g.rules = [] { return QList<UserRule>(); };
    g.removalGeneration = [] { return qint64(0); };
    g.planBlocks = [] { return false; };
    host = std::make_unique<EngineConfigHost>(repository, g, platform, store, installer, log);
  }
};

void BM_PrepareConnect(benchmark::State& state) {
  QElapsedTimer setup;
  setup.start();
  HostRig rig;
  // Making the 10,000 nodes and the host, as every case here does first.
  const double setupMs = static_cast<double>(setup.nsecsElapsed()) / 1e6;
  const QString target = vantor::bench::sampleTag(kMergedNodes / 2);
  qint64 worstGapNs = 0;
  qint64 firstBusyNs = -1;
  qint64 laterWorstBusyNs = 0;
  qsizetype documentSize = 0;
  for (auto _ : state) {
    vantor::bench::LoopGapMeter gaps;
    auto prepared = watch(rig.host->prepare(target));
    if (!spinUntil([&prepared] { return prepared.isDone(); }, 120000) || prepared.failed()) {
      state.SkipWithError("prepare did not finish");
      return;
    }
    // A few turns, so that the meter ticks after the last step.
    spinUntil([] { return false; }, 3);
    gaps.stop();
    worstGapNs = std::max(worstGapNs, gaps.longestNs());
    if (firstBusyNs < 0) {
      firstBusyNs = gaps.longestBusyNs();
    } else {
      laterWorstBusyNs = std::max(laterWorstBusyNs, gaps.longestBusyNs());
    }
    documentSize = prepared.value().configJson.size();
  }
  // The loop's own CPU time between two turns, at most: the first prepare in
  // the process, and the worst later one.
  state.counters["first_hold_ms"] = static_cast<double>(firstBusyNs) / 1e6;
  state.counters["later_worst_hold_ms"] = static_cast<double>(laterWorstBusyNs) / 1e6;
  state.counters["nodes"] = kMergedNodes;
  state.counters["setup_ms"] = setupMs;
  state.counters["document_MB"] = static_cast<double>(documentSize) / 1e6;
  state.counters["loop_blocked_max_ms"] = static_cast<double>(worstGapNs) / 1e6;
}
BENCHMARK(BM_PrepareConnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FingerprintRebuild(benchmark::State& state) {
  HostRig rig;
  const QString tag = vantor::bench::sampleTag(kMergedNodes - 1);
  qint64 worstBusyNs = 0;
  qint64 busyNs = 0;
  qint64 firstBusyNs = -1;
  qint64 laterWorstBusyNs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SubscriptionsSnapshot next = rig.repository.current;
    next.merged.nodes.detach();  // a new list object, as a refresh gives
    rig.repository.current = std::move(next);
    vantor::bench::LoopGapMeter loop;
    state.ResumeTiming();
    benchmark::DoNotOptimize(rig.host->fingerprintOf(tag));
    // The table is made on a worker: until it is in, and a few turns more.
    spinUntil([] { return workerPool()->activeThreadCount() == 0; }, 60000);
    state.PauseTiming();
    spinUntil([] { return false; }, 5);
    loop.stop();
    worstBusyNs = std::max(worstBusyNs, loop.longestBusyNs());
    busyNs += loop.longestBusyNs();
    if (firstBusyNs < 0) {
      firstBusyNs = loop.longestBusyNs();
    } else {
      laterWorstBusyNs = std::max(laterWorstBusyNs, loop.longestBusyNs());
    }
    state.ResumeTiming();
  }
  state.counters["nodes"] = kMergedNodes;
  // The first rebuild in the process, and the worst later one.
  state.counters["first_hold_ms"] = static_cast<double>(firstBusyNs) / 1e6;
  state.counters["later_worst_hold_ms"] = static_cast<double>(laterWorstBusyNs) / 1e6;
  // Each rebuild's longest hold of the loop: on average, and the most of any rebuild.
  state.counters["loop_busy_ms"] = static_cast<double>(busyNs) / 1e6 / static_cast<double>(state.iterations());
  state.counters["loop_busy_max_ms"] = static_cast<double>(worstBusyNs) / 1e6;
}
BENCHMARK(BM_FingerprintRebuild)->Unit(benchmark::kMillisecond);

void BM_FingerprintLookup(benchmark::State& state) {
  HostRig rig;
  const QString tag = vantor::bench::sampleTag(7);
  rig.host->fingerprintOf(tag);
  for (auto _ : state) benchmark::DoNotOptimize(rig.host->fingerprintOf(tag));
}
BENCHMARK(BM_FingerprintLookup);

}  // namespace
