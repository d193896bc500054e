// Building the two TLS trust contexts: the process-wide one (the system's
// roots plus the built-in bundle) and the strict one (the bundle only). Each
// is built once per process, on the event loop, at the first HTTPS request.
#include <benchmark/benchmark.h>

#include "platform/windows/windows_tls_trust.h"

namespace {

using namespace vantor;

void BM_SystemAndBundleContext(benchmark::State& bench) {
  const QByteArray bundle = WindowsTlsTrust::builtInBundle();
  qsizetype roots = 0;
  for (auto _ : bench) {
    WindowsTlsTrust trust(bundle);
    roots = trust.context()->caCertificates().size();
  }
  bench.counters["roots"] = static_cast<double>(roots);
}
BENCHMARK(BM_SystemAndBundleContext)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrictContext(benchmark::State& bench) {
  const QByteArray bundle = WindowsTlsTrust::builtInBundle();
  qsizetype roots = 0;
  for (auto _ : bench) {
    StrictTls strict({}, bundle);
    roots = strict.newHttpClient()->tlsConfiguration().caCertificates().size();
  }
  bench.counters["roots"] = static_cast<double>(roots);
}
BENCHMARK(BM_StrictContext)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
