// Building the two TLS trust contexts: the process-wide one (the system's
// roots plus the built-in bundle) and the strict one (the bundle only). Each
// is built once per process on a worker, from the moment the trust is
// installed; the figure is the whole build, as the first client would wait for
// it. The reference, in the same iterations: OpenSSL reading the same
// certificates from their PEM text into a certificate store.
#include <benchmark/benchmark.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QElapsedTimer>
#include <QSslConfiguration>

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

QByteArray pemOf(const QList<QSslCertificate>& certificates) {
  QByteArray out;
  for (const QSslCertificate& certificate : certificates) out += certificate.toPem();
  return out;
}

void BM_SystemAndBundleContext(benchmark::State& bench) {
  const QByteArray bundle = WindowsTlsTrust::builtInBundle();
  const QByteArray samePem = pemOf(QSslConfiguration::systemCaCertificates()) + bundle;
  qsizetype roots = 0;
  qint64 ownNs = 0, referenceNs = 0;
  for (auto _ : bench) {
    QElapsedTimer clock;
    clock.start();
    WindowsTlsTrust trust(bundle);
    roots = trust.context()->caCertificates().size();
    ownNs += clock.nsecsElapsed();
    clock.restart();
    benchmark::DoNotOptimize(openSslLoad(samePem));
    referenceNs += clock.nsecsElapsed();
  }
  bench.counters["roots"] = static_cast<double>(roots);
  bench.counters["build_ms"] = static_cast<double>(ownNs) / 1e6 / static_cast<double>(bench.iterations());
  bench.counters["openssl_ms"] = static_cast<double>(referenceNs) / 1e6 / static_cast<double>(bench.iterations());
  bench.counters["ratio_to_openssl"] = static_cast<double>(ownNs) / static_cast<double>(referenceNs);
}
BENCHMARK(BM_SystemAndBundleContext)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrictContext(benchmark::State& bench) {
  const QByteArray bundle = WindowsTlsTrust::builtInBundle();
  qsizetype roots = 0;
  qint64 ownNs = 0, referenceNs = 0;
  for (auto _ : bench) {
    QElapsedTimer clock;
    clock.start();
    StrictTls strict({}, bundle);
    roots = strict.newHttpClient()->tlsConfiguration().caCertificates().size();
    ownNs += clock.nsecsElapsed();
    clock.restart();
    benchmark::DoNotOptimize(openSslLoad(bundle));
    referenceNs += clock.nsecsElapsed();
  }
  bench.counters["roots"] = static_cast<double>(roots);
  bench.counters["ratio_to_openssl"] = static_cast<double>(ownNs) / static_cast<double>(referenceNs);
}
BENCHMARK(BM_StrictContext)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
