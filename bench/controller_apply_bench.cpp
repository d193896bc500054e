// The interface controller's share of every engine publication: applying a
// state of 20 subscriptions × 500 nodes once its view models exist, and a
// latency view that changes 50 of 10,000 observed cells, and a round's 10,000
// results landing at once. All run inside the engine's own emit.
//
// `BM_ControllerApplyTestingFlag` adds the home screen's 20 group states listening,
// with one subscription's latency test starting and ending.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/engine/engine_state.h"
#include "core/model/latency_view.h"
#include "l10n/app_language_locale.h"
#include "l10n/l10n.h"
#include "models/subscription.h"
#include "state/latency_cell_holder.h"
#include "state/vantor_controller.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_vantor_engine.h"
#include "ui/generated/vantor_texts.h"
#include "ui/node_group_state.h"

namespace {

using namespace vantor;
using namespace vantor::test;

constexpr int kSubscriptions = 20;
constexpr int kNodes = 500;

QString tagOf(int sub, int node) { return QStringLiteral("n%1-%2").arg(sub).arg(node); }

// Built from scratch each time, so no list is shared with another state (the
// engine composes every state anew).
EngineState sampleState(bool refreshingFirst, int testing = -1) {
  EngineState s;
  for (int sub = 0; sub < kSubscriptions; ++sub) {
    SubscriptionView v;
    v.id = QStringLiteral("SUB-%1").arg(sub);
    v.displayName = QStringLiteral("订阅 %1").arg(sub);
    v.url = QStringLiteral("https://sub.example.com/%1").arg(sub);
    v.totalGb = 200;
    v.usedGb = sub;
    v.remainingGb = 200 - sub;
    v.expireAt = timeFromEpochMs(1'800'000'000'000);
    v.autoUpdate = true;
    v.frequencyHours = 24;
    v.lastRefreshedAt = timeFromEpochMs(1'767'225'600'000);
    v.refreshing = refreshingFirst && sub == 0;
    v.testing = sub == testing;
    for (int n = 0; n < kNodes; ++n) {
      v.nodes.append(NodeView{tagOf(sub, n), QStringLiteral("香港 %1").arg(n), QStringLiteral("hk")});
    }
    s.subscriptions.append(v);
  }
  s.selectedTag = tagOf(7, 250);
  return s;
}

void BM_ControllerApplyState(benchmark::State& state) {
  FakeClock clock;
  FakeVantorEngine engine(&clock);
  VantorController controller(engine, nullptr, clock);
  const EngineState a = sampleState(false);
  const EngineState b = sampleState(true);
  engine.publishState(a);  // the view models and node caches exist from here on
  engine.publishState(b);
  bool flip = false;
  for (auto _ : state) {
    engine.publishState((flip = !flip) ? a : b);
  }
}
// Time per iteration is the cost of one applied state (one subscription changed).
BENCHMARK(BM_ControllerApplyState)->Unit(benchmark::kMicrosecond);

void BM_ControllerApplyTestingFlag(benchmark::State& state) {
  FakeClock clock;
  FakeVantorEngine engine(&clock);
  VantorController controller(engine, nullptr, clock);
  VantorTexts texts(lookupAppLocalizations(appLocale(AppLanguage::simplifiedChinese)));
  const EngineState idle = sampleState(false);
  const EngineState testing = sampleState(false, 11);
  engine.publishState(idle);
  std::vector<std::unique_ptr<NodeGroupState>> groups;
  for (ui::Subscription* sub : controller.subscriptions()) {
    auto group = std::make_unique<NodeGroupState>();
    group->setController(&controller);
    group->setTexts(&texts);
    group->setSubscription(sub);
    groups.push_back(std::move(group));
  }
  engine.publishState(testing);
  bool flip = false;
  for (auto _ : state) {
    engine.publishState((flip = !flip) ? idle : testing);
  }
}
// Time per iteration is the cost of one applied state where one subscription's test
// starts or ends, with a group state per subscription.
BENCHMARK(BM_ControllerApplyTestingFlag)->Unit(benchmark::kMicrosecond);

// The state a 10,000-server import lands with, applied where its card was shown
// empty: the servers' rows are made in this one call.
void BM_ControllerApplyImport(benchmark::State& state) {
  EngineState before = sampleState(false);
  SubscriptionView card;
  card.id = QStringLiteral("BIG");
  card.displayName = QStringLiteral("订阅 big");
  before.subscriptions.append(card);
  EngineState landed = before;
  for (int n = 0; n < 10000; ++n) {
    landed.subscriptions.last().nodes.append(
        NodeView{QStringLiteral("big-%1").arg(n), QStringLiteral("香港 %1").arg(n), QStringLiteral("hk")});
  }
  // The first landing in the process meets an allocator that has not grown yet.
  static double firstMs = -1;
  double worstMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto clock = std::make_unique<FakeClock>();
    auto engine = std::make_unique<FakeVantorEngine>(clock.get());
    auto controller = std::make_unique<VantorController>(*engine, nullptr, *clock);
    engine->publishState(before);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    engine->publishState(landed);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (firstMs < 0) firstMs = ms;
    worstMs = std::max(worstMs, ms);
    controller.reset();
    engine.reset();
    clock.reset();
    state.ResumeTiming();
  }
  state.counters["first_ms"] = firstMs;
  state.counters["worst_ms"] = worstMs;
}
// Time per iteration is the cost of applying the state the import lands with; `first_ms`
// the first landing in the process, `worst_ms` the worst of this run.
BENCHMARK(BM_ControllerApplyImport)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_ControllerLatencyRefresh(benchmark::State& state) {
  FakeClock clock;
  FakeVantorEngine engine(&clock);
  VantorController controller(engine, nullptr, clock);
  engine.publishState(sampleState(false));
  LatencyView a;
  for (int sub = 0; sub < kSubscriptions; ++sub) {
    for (int n = 0; n < kNodes; ++n) {
      a.results.insert(tagOf(sub, n), 100 + n);
      controller.latencyCell(tagOf(sub, n));
    }
  }
  LatencyView b = a;
  for (int i = 0; i < 50; ++i) b.results.insert(tagOf(i % kSubscriptions, i * 7), 999);
  engine.publishLatency(a);
  bool flip = false;
  for (auto _ : state) {
    engine.publishLatency((flip = !flip) ? b : a);
  }
}
// Time per iteration is the cost of one latency view reaching 10,000 live cells (50 change).
BENCHMARK(BM_ControllerLatencyRefresh)->Unit(benchmark::kMicrosecond);

// A round's poll where every result lands at once, and the next round's
// opening that takes them away again, with as many cells as the argument
// (the window makes a cell for each node it has shown).
void BM_ControllerLatencyLanding(benchmark::State& state) {
  FakeClock clock;
  FakeVantorEngine engine(&clock);
  VantorController controller(engine, nullptr, clock);
  engine.publishState(sampleState(false));
  const int cells = static_cast<int>(state.range(0));
  LatencyView empty;
  empty.testingAll = true;
  LatencyView landed = empty;
  for (int sub = 0; sub < kSubscriptions; ++sub) {
    for (int n = 0; n < kNodes; ++n) {
      landed.results.insert(tagOf(sub, n), 100 + n);
      if (sub * kNodes + n < cells) controller.latencyCell(tagOf(sub, n));
    }
  }
  engine.publishLatency(empty);
  bool flip = false;
  for (auto _ : state) {
    engine.publishLatency((flip = !flip) ? landed : empty);
  }
}
// Time per iteration is the cost of 10,000 results landing in (or leaving) the cells.
BENCHMARK(BM_ControllerLatencyLanding)->Arg(20)->Arg(500)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
