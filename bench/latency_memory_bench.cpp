// Storing a complete round of 10,000 results in the latency memory: the JSON
// text and the preference write, on the event loop.

#include <benchmark/benchmark.h>

#include <memory>

#include "core/runtime/latency_memory.h"
#include "core/storage/shared_preferences_key_value_store.h"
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
  for (auto _ : state) {
    runTask(memory.recordRound(results, true, fingerprintOf, timeFromEpochMs(++ms), tags));
  }
  state.counters["stored_KB"] =
      static_cast<double>(store.getString(QString::fromLatin1(LatencyMemory::kKey)).value_or(QString()).size()) * 2 / 1e3;
}
BENCHMARK(BM_RecordRound)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
