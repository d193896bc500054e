// Building the two TLS trust contexts: the process-wide one (the system's
// roots plus the built-in bundle) and the strict one (the bundle only). Each
// is built once per process on a worker, when the first client needs it; the
// figure is the whole build, as that client waits for it. The reference, in
// the same iterations: OpenSSL reading the same certificates (the system's
// distinct roots and the whole bundle) from their PEM text into a certificate
// store. Each context alone, as the first a process builds; then both, as a
// process builds them, the second reading only the roots the first did not.
// CPU time, all threads counted, is given beside the reference's.
#include <benchmark/benchmark.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QElapsedTimer>
#include <QSslConfiguration>

#include <time.h>

#include <functional>

#include "platform/windows/windows_tls_trust.h"

namespace {

using namespace vantor;

// Certificates added to a fresh store from one PEM text, or -1.
int openSslLoad(const QByteArray& pem) {
  BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
  X509_STORE* store = X509_STORE_new();
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  X509_STORE_free(store);
  BIO_free(bio);
  return added;
}

// The process's CPU time, every thread counted.
qint64 cpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QByteArray pemOf(const QList<QSslCertificate>& certificates) {
  QByteArray out;
  for (const QSslCertificate& certificate : certificates) out += certificate.toPem();
  return out;
}

// Each iteration times `build` (which returns the roots it trusts) and then
// `reference`, and reports both and their ratios.
void compare(benchmark::State& bench, const std::function<qsizetype()>& build, const std::function<void()>& reference) {
  // Once untimed: the TLS library is loaded and the files are read into the cache first.
  qsizetype roots = build();
  reference();
  qint64 ownNs = 0, referenceNs = 0, ownCpuNs = 0, referenceCpuNs = 0;
  for (auto _ : bench) {
    QElapsedTimer clock;
    clock.start();
    qint64 cpu = cpuNs();
    roots = build();
    ownNs += clock.nsecsElapsed();
    ownCpuNs += cpuNs() - cpu;
    clock.restart();
    cpu = cpuNs();
    reference();
    referenceNs += clock.nsecsElapsed();
    referenceCpuNs += cpuNs() - cpu;
  }
  const auto iterations = static_cast<double>(bench.iterations());
  bench.counters["roots"] = static_cast<double>(roots);
  bench.counters["build_ms"] = static_cast<double>(ownNs) / 1e6 / iterations;
  bench.counters["openssl_ms"] = static_cast<double>(referenceNs) / 1e6 / iterations;
  bench.counters["ratio_to_openssl"] = static_cast<double>(ownNs) / static_cast<double>(referenceNs);
  bench.counters["cpu_ratio_to_openssl"] = static_cast<double>(ownCpuNs) / static_cast<double>(referenceCpuNs);
}

void BM_SystemAndBundleContext(benchmark::State& bench) {
  const QByteArray bundle = WindowsTlsTrust::builtInBundle();
  const QByteArray samePem = pemOf(WindowsTlsTrust::systemRoots()) + bundle;
  compare(
      bench,
      [&] {
        WindowsTlsTrust trust(bundle, {}, std::make_shared<ParsedCertificates>());
        return trust.context()->caCertificates().size();
      },
      [&] { benchmark::DoNotOptimize(openSslLoad(samePem)); });
}
BENCHMARK(BM_SystemAndBundleContext)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_StrictContext(benchmark::State& bench) {
  const QByteArray bundle = WindowsTlsTrust::builtInBundle();
  compare(
      bench,
      [&] {
        StrictTls strict({}, bundle, std::make_shared<ParsedCertificates>());
        return strict.newHttpClient()->tlsConfiguration().caCertificates().size();
      },
      [&] { benchmark::DoNotOptimize(openSslLoad(bundle)); });
}
BENCHMARK(BM_StrictContext)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_BothContexts(benchmark::State& bench) {
  const QByteArray bundle = WindowsTlsTrust::builtInBundle();
  const QByteArray systemPem = pemOf(WindowsTlsTrust::systemRoots());
  compare(
      bench,
      [&] {
        const auto parsed = std::make_shared<ParsedCertificates>();
        WindowsTlsTrust trust(bundle, {}, parsed);
        StrictTls strict({}, bundle, parsed);
        // Both asked for at once, as the first refresh and the first update check at start.
        trust.prepare();
        std::unique_ptr<HttpClient> updates = strict.newHttpClient();
        return trust.context()->caCertificates().size() + updates->tlsConfiguration().caCertificates().size();
      },
      [&] {
        benchmark::DoNotOptimize(openSslLoad(systemPem + bundle));
        benchmark::DoNotOptimize(openSslLoad(bundle));
      });
}
BENCHMARK(BM_BothContexts)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace
