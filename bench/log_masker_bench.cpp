// Masking secrets in text bound for a log or a failure message: a kernel's
// 512 KiB failure output (a configuration echoed back, a password in every
// outbound) shown as its first 2,000 units, and the same text masked whole as
// the diagnostic export masks a log; one single line of 512 KiB of key=value
// pairs; the last 65,536 units of an 8 MiB kernel log. Each run is the first
// time the text is met. And every spelling of a secret stretched to 100k,
// 200k and 400k units: masking is linear when each doubling doubles the time.
#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_run.h"
#include "support/secret_spellings.h"

#include "core/diag/log_secret_masker.h"
#include "platform/desktop/kernel_output_text.h"

namespace {

constexpr qsizetype kTextUnits = 512 * 1024;

QString echoedConfiguration() {
  QString text = QStringLiteral("FATAL[0000] decode config at outbounds[0]: json: unknown field \"passwrd\"\n");
  for (int i = 0; text.size() < kTextUnits; ++i) {
    text += QStringLiteral(R"({"type":"trojan","tag":"节点 %1","server":"h%1.example","server_port":443,)"
                           R"("password":"pw-%1-secret","tls":{"enabled":true,"server_name":"h%1.example"}})")
                .arg(i) +
            u'\n';
  }
  return text;
}

QString oneLongLine() {
  QString text;
  for (int i = 0; text.size() < kTextUnits; ++i) text += QStringLiteral("uuid=%1-id password=pw%1 port=443 ").arg(i);
  return text;
}

void BM_KernelFailureTextShown(benchmark::State& state) {
  const QString text = echoedConfiguration();
  for (auto _ : state) benchmark::DoNotOptimize(vantor::kernelTextForDisplay(text, 2000));
}
BENCHMARK(BM_KernelFailureTextShown)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_MaskWhole512KiB(benchmark::State& state) {
  const QString text = echoedConfiguration();
  for (auto _ : state) benchmark::DoNotOptimize(vantor::LogSecretMasker::mask(text));
}
BENCHMARK(BM_MaskWhole512KiB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_MaskOneLine512KiB(benchmark::State& state) {
  const QString text = oneLongLine();
  for (auto _ : state) benchmark::DoNotOptimize(vantor::LogSecretMasker::mask(text));
}
BENCHMARK(BM_MaskOneLine512KiB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// The kernel log cut for the diagnostics sheet: the last 65,536 units of an
// 8 MiB log, masked with what stands above the cut; the cost follows the cut,
// not the log.
void BM_MaskKernelLogTail(benchmark::State& state) {
  QString text = echoedConfiguration();
  while (text.size() < 8 * 1024 * 1024) text += text;
  for (auto _ : state) benchmark::DoNotOptimize(vantor::LogSecretMasker::maskTail(text, 65536));
}
BENCHMARK(BM_MaskKernelLogTail)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// A spelling stretched by a run of backslash pairs, the unit that quotes in
// JSON: in "value" the run leads the first secret, so it is hidden with it
// (a JSON-in-JSON password is the issue's own case: \"password\":\" then the
// run); in "beside" it follows the line, outside any value, where the keys are
// looked for through it.
QString stretchedSpelling(const vantor::test::SecretSpelling& spelling, bool inValue, qsizetype units) {
  QString line = QString::fromUtf8(spelling.line);
  const QString run(std::max<qsizetype>(0, units - line.size()) / 2 * 2, u'\\');
  if (!inValue) return line + u' ' + run;
  line.insert(line.indexOf(QString::fromUtf8(spelling.secrets.front())), run);
  return line;
}

double fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

const bool kSpellingsRegistered = [] {
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    std::string name = spelling.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    for (const bool inValue : {true, false}) {
      for (const qsizetype units : {100'000, 200'000, 400'000}) {
        const QString text = stretchedSpelling(spelling, inValue, units);
        const std::string label =
            "BM_MaskSpelling/" + name + (inValue ? "/value/" : "/beside/") + std::to_string(units / 1000) + "k";
        benchmark::RegisterBenchmark(label.c_str(),
                                     [text](benchmark::State& state) {
                                       for (auto _ : state) benchmark::DoNotOptimize(vantor::LogSecretMasker::mask(text));
                                     })
            ->Iterations(1)
            ->Repetitions(3)
            ->ComputeStatistics("min", fastest)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace
VANTOR_BENCHMARK_MAIN()
