// Translating core messages: building the index at first use, a cached text, a
// three-level nested message and a long text of sentences that no row knows.
#include <benchmark/benchmark.h>

#include "bench_run.h"

#include "l10n/core_texts.h"
#include "l10n/generated/app_localizations.h"

namespace {

using vantor::CoreTexts;

const vantor::AppLocalizations& en() { return vantor::appLocalizationsEn(); }

// Registered first, so it meets the index unbuilt.
void BM_BuildIndex(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CoreTexts::patternOrder());
}
BENCHMARK(BM_BuildIndex)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_CachedText(benchmark::State& state) {
  const QString text = QStringLiteral("订阅内容异常地大（12 MB），已停止解析。");
  CoreTexts::localize(en(), text);
  for (auto _ : state) benchmark::DoNotOptimize(CoreTexts::localize(en(), text));
}
BENCHMARK(BM_CachedText)->Unit(benchmark::kMicrosecond);

// Row 60 carrying row 66 carrying row 67; the counts change so every call is a miss.
void BM_NestedThreeLevelsCold(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    ++i;
    const QString text =
        QStringLiteral("订阅解析失败：线路数据格式不对：线路数与标签数对不上（出站 %1、标签 %2）。").arg(i).arg(i + 1);
    benchmark::DoNotOptimize(CoreTexts::localize(en(), text));
  }
}
BENCHMARK(BM_NestedThreeLevelsCold)->Unit(benchmark::kMicrosecond);

// 2,000 sentences of ten units: every full stop is tried as a split point.
void BM_UnknownSentencesCold(benchmark::State& state) {
  QString base;
  for (int i = 0; i < 2000; ++i) base += QStringLiteral("这一句话没有人认得。");
  int i = 0;
  for (auto _ : state) {
    const QString text = base + QString::number(++i);
    benchmark::DoNotOptimize(CoreTexts::localize(en(), text, true));
  }
  state.counters["units"] = static_cast<double>(base.size());
}
BENCHMARK(BM_UnknownSentencesCold)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTOR_BENCHMARK_MAIN()
