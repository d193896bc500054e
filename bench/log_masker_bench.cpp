// Masking secrets in text bound for a log or a failure message: a kernel's
// 512 KiB failure output (a configuration echoed back, a password in every
// outbound) shown as its first 2,000 units, and the same text masked whole as
// the diagnostic export masks a log; one single line of 512 KiB of key=value
// pairs; the last 65,536 units of an 8 MiB kernel log. Each run is the first
// time the text is met.
#include <benchmark/benchmark.h>

#include <QString>

#include "bench_run.h"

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

}  // namespace
VANTOR_BENCHMARK_MAIN()
