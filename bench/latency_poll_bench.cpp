// One poll step of a latency round over 10,000 nodes: the progress merged
// into the table, compared, and published to one listener, on the event
// loop (it runs every 180 ms). Each step changes one value, so every step
// publishes.

#include <benchmark/benchmark.h>

#include <memory>

#include "core/runtime/default_latency_service.h"
#include "core/runtime/latency_memory.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_connection_host.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/run_task.h"

namespace {

using namespace vantor;
using namespace vantor::test;

void BM_LatencyPollStep(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  FakeClock clock;
  FakeTunnelPlatform platform{&clock};
  platform.script.timing.immediate = true;
  platform.caps = TunnelCapabilities::windows();
  FakeConnectionService connection{&clock};
  FakeConnectionHost host{&clock};
  host.script.timing.immediate = true;
  FakeClockCalibrator calibrator{&clock};
  calibrator.script.timing.immediate = true;
  FakeDiagnosticLog log;
  auto prefs = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{prefs, log};
  LatencyMemory memory{store};

  PreconnectUrlTestProgress even{{}, false};
  for (int i = 0; i < count; ++i) {
    const QString tag = QStringLiteral("香港 %1 | IPLC").arg(i, 5, 10, QChar(u'0'));
    host.tags.insert(tag);
    even.results.insert(tag, 40 + i % 900);
  }
  PreconnectUrlTestProgress odd = even;
  odd.results.insert(even.results.firstKey(), 1);
  PreparedConfig prepared;
  prepared.tags = host.tags;
  host.script.prepareUrlTest.setFallback(prepared);
  platform.script.pollPreconnectUrlTest.setFallback(even);

  DefaultLatencyService service(calibrator, host, connection, log, memory, clock, platform, RetestOnePorts{});
  qint64 published = 0;
  const Subscription listener = service.snapshots().subscribe([&](const LatencySnapshot& s) {
    published += s.results.size();
  });
  auto round = watch(service.runRound(std::nullopt));
  clock.advance(std::chrono::milliseconds(0));
  clock.advance(DefaultLatencyService::kPollPeriod);  // the first poll fills the table

  bool flip = false;
  for (auto _ : state) {
    platform.script.pollPreconnectUrlTest.setFallback((flip = !flip) ? odd : even);
    clock.advance(DefaultLatencyService::kPollPeriod);
  }
  if (round.isDone()) state.SkipWithError("the round ended before the steps did");
  benchmark::DoNotOptimize(published);
}
// 1,000 steps stay inside the round's 310 s deadline.
BENCHMARK(BM_LatencyPollStep)->Arg(10000)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
