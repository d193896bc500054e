// Downloads a 64 MiB update package through the update downloader from an
// HTTPS mirror on loopback, writing it to disk and verifying it: MB/s and the
// peak heap of one download (bounded by chunks, not by the package). Then
// verifyPackage of that file alone in MB/s. The mirror runs in a forked
// child so that only the client's memory is counted. Each round also times
// curl fetching the same file from the same mirror plus a SHA-256 of it read
// in 1 MiB pieces with the libcrypto the client hashes with (the reference,
// outside the measured time): ratio_to_curl is ours over that, so it shows
// what the client adds, not how two hash programs differ.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "heap_counter.h"
#include "base/async/clock.h"
#include "base/crypto/libcrypto.h"
#include "core/diag/diagnostic_log.h"
#include "core/update/io_download_transport.h"
#include "core/update/update_downloader.h"
#include "core/update/update_file_system.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/run_task.h"
#include "forked_server.h"

namespace {

using namespace vantor;

constexpr qsizetype kPackageBytes = 64 * 1024 * 1024;

// These are set in main after the fork and read by the benchmarks. g_dir points to a local of
// main, so it is valid only while the benchmarks run inside that block.
quint16 g_port = 0;
QByteArray g_authorityPem;
QString g_sha256;
QTemporaryDir* g_dir = nullptr;

// A xorshift generator with a fixed seed: the mirror's child and the parent each build the same
// bytes, so the hash computed in main fits what is served without passing the file between them.
// The seed must not be zero, because the generator would then yield only zeros. The low byte is
// kept: the first x is 0x2B1F4D63, so the first byte is 0x63.
QByteArray packageBytes() {
  QByteArray out(kPackageBytes, Qt::Uninitialized);
  quint32 x = 2463534242u;
  for (qsizetype i = 0; i < out.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// Runs in the child and leaves through _exit, so it never returns into main's benchmarks and skips
// the exit handlers and output buffers copied from the parent.
[[noreturn]] void serve(int argc, char** argv, int pipeFd) {
  QCoreApplication app(argc, argv);
  const test::TestCertificateAuthority ca;
  const QByteArray reply = test::TestHttpServer::response(200, {{"Content-Type", "application/octet-stream"}},
                                                          packageBytes());
  test::TestHttpServer server([&](const test::TestHttpRequest&) { return test::TestHttpReply{reply}; },
                              ca.issue({"127.0.0.1"}));
  // The port is on the first line and the authority's PEM follows. This is sent only after the
  // server exists, since the port is not known earlier.
  const QByteArray hello = QByteArray::number(server.port()) + "\n" + ca.certificate().toPem();
  if (write(pipeFd, hello.constData(), static_cast<size_t>(hello.size())) < 0) _exit(1);
  close(pipeFd);
  app.exec();
  _exit(0);
}

// Needs g_port and g_sha256, so call it only after main has set them. The host in the URL must be
// the address the mirror's certificate was issued for.
UpdateRelease release() {
  UpdateRelease r;
  r.key = QStringLiteral("windows-x64");
  r.version = QStringLiteral("1.4.0");
  r.build = 16;
  r.size = kPackageBytes;
  r.sha256 = g_sha256;
  r.urls = {QUrl(QStringLiteral("https://127.0.0.1:%1/pkg.exe").arg(g_port))};
  return r;
}

// Lower-case hexadecimal SHA-256 of a file, empty on any error.
QByteArray libcryptoSha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const crypto::LibcryptoFunctions& ssl = crypto::Libcrypto();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(ssl.EVP_MD_CTX_new(), ssl.EVP_MD_CTX_free);
  if (!ctx || ssl.EVP_DigestInit_ex(ctx.get(), ssl.EVP_sha256(), nullptr) != 1) return {};
  QByteArray buffer(1024 * 1024, Qt::Uninitialized);
  while (true) {
    // A read of 0 is the end and a negative one an error. The 64 MiB package takes 64 full reads
    // and then one of 0.
    const qint64 n = file.read(buffer.data(), buffer.size());
    if (n < 0) return {};
    if (n == 0) break;
    if (ssl.EVP_DigestUpdate(ctx.get(), buffer.constData(), static_cast<size_t>(n)) != 1) return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (ssl.EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return {};
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size)).toHex();
}

// curl into `path`, then the SHA-256 of it; milliseconds, or −1 when either fails.
double curlReference(const UpdateRelease& r, const QString& path) {
  const QString ca = g_dir->filePath(QStringLiteral("ca.pem"));
  // Written by the first call and reused later. The inner scope closes the file, so curl finds all
  // of it on disk.
  if (!QFile::exists(ca)) {
    QFile f(ca);
    if (!f.open(QIODevice::WriteOnly)) return -1;
    f.write(g_authorityPem);
  }
  // With the old file gone, a matching hash below can only come from this round's transfer.
  QFile::remove(path);
  QElapsedTimer timer;
  timer.start();
  QProcess curl;
  curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"), ca,
                                      QStringLiteral("-H"), QStringLiteral("Accept-Encoding: identity"),
                                      QStringLiteral("-o"), path, r.urls.front().toString()});
  // The wait is also false when curl could not be started, and --fail turns an HTTP error status
  // into a nonzero exit code.
  if (!curl.waitForFinished(120000) || curl.exitCode() != 0) return -1;
  if (libcryptoSha256(path) != g_sha256.toLatin1()) return -1;
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void BM_DownloadPackage64MiB(benchmark::State& state) {
  QtClock clock;
  const QSslCertificate authority(g_authorityPem, QSsl::Pem);
  // setCaCertificates replaces the default list, so the client accepts the mirror's test
  // certificate and no public one.
  IoDownloadTransport transport(clock, [authority] {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({authority});
    return std::make_unique<HttpClient>(tls);
  });
  test::FakeDiagnosticLog log;
  UpdateDownloader downloader(transport, clock, QStringLiteral("Vantor/1.2.0 Windows"), log, UpdateFileSystem::local());
  const UpdateRelease r = release();
  const QString work = g_dir->filePath(QStringLiteral("update"));
  long long peakGrowth = 0;
  double oursMs = 0;
  double curlMs = 0;
  for (auto _ : state) {
    // Clears the previous round's package so that this one has to be downloaded again. It comes
    // before the heap mark and the timer, so neither includes it.
    QDir(work).removeRecursively();
    const long long before = bench::restartHeapPeak();
    QElapsedTimer timer;
    timer.start();
    const VerifiedPackage p =
        test::runTask(downloader.download(r, CancelToken(), work, QStringLiteral(".exe"), false, nullptr), 120000);
    oursMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // Growth over the level at the start of the round: a mark of 5 MB and a peak of 9 MB count as
    // 4 MB. The worst round is kept.
    peakGrowth = std::max(peakGrowth, bench::heapPeakBytes() - before);
    benchmark::DoNotOptimize(p);
    state.PauseTiming();
    const double reference = curlReference(r, g_dir->filePath(QStringLiteral("curl.bin")));
    if (reference < 0) state.SkipWithError("curl or the reference hash failed");
    curlMs += reference;
    state.ResumeTiming();
  }
  const double rounds = static_cast<double>(std::max<int64_t>(1, static_cast<int64_t>(state.iterations())));
  state.counters["ours_ms"] = oursMs / rounds;
  state.counters["curl_sha256_ms"] = curlMs / rounds;
  // Uses the totals over all rounds, so 600 ms against 400 ms gives 1.5; it is 0 when there is no
  // curl time.
  state.counters["ratio_to_curl"] = curlMs > 0 ? oursMs / curlMs : 0;
  state.SetBytesProcessed(kPackageBytes * static_cast<int64_t>(state.iterations()));
  state.counters["package_MB"] = static_cast<double>(kPackageBytes) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peakGrowth) / 1e6;
}
BENCHMARK(BM_DownloadPackage64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_VerifyPackage64MiB(benchmark::State& state) {
  QtClock clock;
  // No client factory is given, since this benchmark only checks a local file.
  IoDownloadTransport transport(clock, nullptr);
  test::FakeDiagnosticLog log;
  UpdateDownloader downloader(transport, clock, QStringLiteral("Vantor"), log, UpdateFileSystem::local());
  const UpdateRelease r = release();
  const QString path = g_dir->filePath(QStringLiteral("verify.bin"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) state.SkipWithError("cannot write the package");
    f.write(packageBytes());
  }
  bool ok = false;
  for (auto _ : state) {
    ok = test::runTask(downloader.verifyPackage(path, r), 120000);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(kPackageBytes * static_cast<int64_t>(state.iterations()));
  state.counters["verified"] = ok ? 1 : 0;
}
BENCHMARK(BM_VerifyPackage64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The fork comes before the QCoreApplication and the package bytes, so the child creates its own
  // application and inherits neither.
  bench::ForkedServer server = bench::forkServer(argc, argv, serve);
  g_port = server.port;
  g_authorityPem = server.authorityPem;
  g_sha256 = QString::fromLatin1(QCryptographicHash::hash(packageBytes(), QCryptographicHash::Sha256).toHex());

  int status = 1;
  if (server.started()) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    status = 0;
  } else {
    std::fprintf(stderr, "the loopback mirror did not start\n");
  }
  // Called on both paths, once the benchmarks no longer need the mirror.
  server.stop();
  return status;
}
