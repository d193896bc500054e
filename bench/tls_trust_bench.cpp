// Building the two TLS trust contexts: the process-wide one (the system's
// roots plus the built-in bundle) and the strict one (the bundle only). Each
// is built once per process on a worker, when the first client needs it; the
// figure is the whole build, as that client waits for it. The reference, in
// the same iterations: OpenSSL reading the same certificates (the system's
// distinct roots and the whole bundle) from their PEM text into a certificate
// store. Each context alone, as the first a process builds; then both, as a
// process builds them, the second reading only the roots the first did not:
// there the reference too reads each distinct certificate once and puts the
// bundle's into a second store, and the reference as the single cases count it
// (each store reading its own text, the bundle twice) is printed beside it.
// CPU time, all threads counted, is given beside the reference's.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QElapsedTimer>
#include <QSslConfiguration>

#include <time.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// Each distinct certificate of the PEM texts read is parsed once, as the
// client parses each distinct certificate once for both of its contexts: a
// block seen before is not decoded again, and bytes seen before are not
// parsed again.
class ReadOnce {
 public:
  ReadOnce() = default;
  ReadOnce(const ReadOnce&) = delete;
  ReadOnce& operator=(const ReadOnce&) = delete;
  ~ReadOnce() {
    for (const auto& [der, certificate] : m_byDer) X509_free(certificate);
  }
  // The certificates of one PEM text, in order; the text must outlive this.
  std::vector<X509*> read(const QByteArray& pem) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    const std::string_view text(pem.constData(), static_cast<std::size_t>(pem.size()));
    std::vector<X509*> out;
    for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
      const std::size_t end = text.find(kEnd, at);
      if (end == std::string_view::npos) break;
      const std::string_view block = text.substr(at, end + kEnd.size() - at);
      const std::string_view body = text.substr(at + kBegin.size(), end - at - kBegin.size());
      at = end + kEnd.size();
      auto [known, freshBlock] = m_byBlock.try_emplace(block, nullptr);
      if (freshBlock) {
        auto [slot, freshDer] = m_byDer.try_emplace(derOf(body), nullptr);
        if (freshDer && !slot->first.empty()) {
          const auto* bytes = reinterpret_cast<const unsigned char*>(slot->first.data());
          slot->second = d2i_X509(nullptr, &bytes, static_cast<long>(slot->first.size()));
        }
        known->second = slot->second;
      }
      if (known->second != nullptr) out.push_back(known->second);
    }
    return out;
  }

 private:
  static std::string derOf(std::string_view base64) {
    std::string out(base64.size() * 3 / 4 + 3, '\0');
    EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
    EVP_DecodeInit(context);
    int written = 0;
    int total = 0;
    auto* into = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_DecodeUpdate(context, into, &written, reinterpret_cast<const unsigned char*>(base64.data()),
                         static_cast<int>(base64.size())) < 0) {
      written = -1;
    }
    if (written >= 0) {
      total = written;
      if (EVP_DecodeFinal(context, into + total, &written) == 1) total += written;
    }
    EVP_ENCODE_CTX_free(context);
    out.resize(written < 0 ? 0 : static_cast<std::size_t>(total));
    return out;
  }

  std::unordered_map<std::string_view, X509*> m_byBlock;
  std::unordered_map<std::string, X509*> m_byDer;
};

// Certificates added to a fresh store, which takes its own references.
int storeOf(const std::vector<std::vector<X509*>>& parts) {
  X509_STORE* store = X509_STORE_new();
  int added = 0;
  for (const std::vector<X509*>& part : parts) {
    for (X509* certificate : part) added += X509_STORE_add_cert(store, certificate) == 1 ? 1 : 0;
  }
  X509_STORE_free(store);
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
  const QByteArray systemAndBundle = systemPem + bundle;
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
        ReadOnce certificates;
        const std::vector<X509*> system = certificates.read(systemPem);
        const std::vector<X509*> bundled = certificates.read(bundle);
        benchmark::DoNotOptimize(storeOf({system, bundled}));
        benchmark::DoNotOptimize(storeOf({bundled}));
      });
  // The single cases' references one after the other, which read the bundle twice.
  QElapsedTimer clock;
  clock.start();
  int rounds = 0;
  while (rounds < 5 || clock.elapsed() < 500) {
    benchmark::DoNotOptimize(openSslLoad(systemAndBundle));
    benchmark::DoNotOptimize(openSslLoad(bundle));
    ++rounds;
  }
  bench.counters["openssl_each_alone_ms"] = static_cast<double>(clock.nsecsElapsed()) / 1e6 / rounds;
}
BENCHMARK(BM_BothContexts)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace
