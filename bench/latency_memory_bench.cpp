// Storing a complete round of 10,000 results in the latency memory: the new
// entries, the JSON text and the preference write, and the longest the event
// loop was held meanwhile (its own CPU time between two turns, on average and
// at most, and the wall time).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "core/runtime/latency_memory.h"
#include "loop_gap_meter.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/event_loop.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/run_task.h"

namespace {

using namespace vantor;
using namespace vantor::test;

void BM_RecordRound(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  FakeDiagnosticLog log;
  auto prefs = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{prefs, log};
  LatencyMemory memory(store);
  QMap<QString, int> results;
  QSet<QString> tags;
  for (int i = 0; i < count; ++i) {
    const QString tag = QStringLiteral("香港 %1 | IPLC").arg(i, 5, 10, QChar(u'0'));
    results.insert(tag, 40 + i % 900);
    tags.insert(tag);
  }
  const LatencyMemory::FingerprintOf fingerprintOf = [](const QString& tag) -> std::optional<QString> {
    return QStringLiteral("%1").arg(qHash(tag), 16, 16, QChar(u'0'));
  };
  qint64 ms = 1'772'352'000'000;
  qint64 worstBusyNs = 0;
  qint64 busyNs = 0;
  qint64 worstGapNs = 0;
  for (auto _ : state) {
    vantor::bench::LoopGapMeter loop;
    runTask(memory.recordRound(results, true, fingerprintOf, timeFromEpochMs(++ms), tags));
    // A few turns more, so that the meter ticks after a round that ended without one.
    spinUntil([] { return false; }, 5);
    loop.stop();
    worstBusyNs = std::max(worstBusyNs, loop.longestBusyNs());
    busyNs += loop.longestBusyNs();
    worstGapNs = std::max(worstGapNs, loop.longestNsUntilNow());
  }
  // Each round's longest hold of the loop: on average, and the most of any round.
  state.counters["loop_busy_ms"] = static_cast<double>(busyNs) / 1e6 / static_cast<double>(state.iterations());
  state.counters["loop_busy_max_ms"] = static_cast<double>(worstBusyNs) / 1e6;
  state.counters["loop_blocked_max_ms"] = static_cast<double>(worstGapNs) / 1e6;
  state.counters["stored_KB"] =
      static_cast<double>(store.getString(QString::fromLatin1(LatencyMemory::kKey)).value_or(QString()).size()) * 2 / 1e3;
}
BENCHMARK(BM_RecordRound)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
