// Downloads through IoHttpTransport over HTTPS on loopback: an 8 MiB
// subscription-like body sent gzip-encoded (throughput in decoded MB/s), and
// a 64 MiB gzip "bomb" under the fetcher's 8 MiB cap. The peak heap of each
// request shows that the cap bounds memory. The server runs in a forked child
// so that only the client's memory is counted.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRandomGenerator>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "bench_run.h"
#include "heap_counter.h"
#include "base/async/clock.h"
#include "core/net/io_http_transport.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/run_task.h"
#include "forked_server.h"


namespace {

using namespace vantor;

constexpr qint64 kCap = 8 * 1024 * 1024;

quint16 g_port = 0;
long g_rssBaselineKb = 0;  // the process's high-water mark before any download
QByteArray g_authorityPem;  // read before Qt's TLS backend may be touched

// Share links with random parts, like a real list: compresses about 2:1.
QByteArray subscriptionText(qint64 size) {
  QByteArray out;
  out.reserve(size + 256);
  QRandomGenerator rng(42);
  const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  while (out.size() < size) {
    QByteArray id(32, 'x');
    for (char& c : id) c = alphabet[rng.bounded(36)];
    out += "vless://" + id + "@node" + QByteArray::number(rng.bounded(100000)) +
           ".example.net:443?security=reality&sni=cdn.example.org&fp=chrome#HK%20" + QByteArray::number(rng.bounded(999)) +
           "\n";
  }
  out.truncate(size);
  return out;
}

// The child: an HTTPS server on loopback; tells the parent its port and authority.
[[noreturn]] void serve(int argc, char** argv, int pipeFd) {
  QCoreApplication app(argc, argv);
  const test::TestCertificateAuthority ca;
  const QByteArray list = test::TestHttpServer::gzip(subscriptionText(kCap));
  const QByteArray bomb = test::TestHttpServer::gzip(QByteArray(64 * 1024 * 1024, '\0'));
  test::TestHttpServer server(
      [&](const test::TestHttpRequest& req) {
        const QByteArray& body = req.target == "/bomb" ? bomb : list;
        return test::TestHttpReply{test::TestHttpServer::response(200, {{"Content-Encoding", "gzip"}}, body)};
      },
      ca.issue({"127.0.0.1"}));
  const QByteArray hello = QByteArray::number(server.port()) + "\n" + ca.certificate().toPem();
  if (write(pipeFd, hello.constData(), static_cast<size_t>(hello.size())) < 0) _exit(1);
  close(pipeFd);
  app.exec();
  _exit(0);
}

long maxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void download(benchmark::State& state, const char* path) {
  QtClock clock;
  const QSslCertificate authority(g_authorityPem, QSsl::Pem);
  IoHttpTransport transport(clock, [authority] {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({authority});
    return std::make_unique<HttpClient>(tls);
  });
  HttpRequestSpec spec;
  spec.uri = QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(g_port).arg(QString::fromLatin1(path)));
  spec.connectTimeout = std::chrono::seconds(20);
  spec.responseTimeout = std::chrono::seconds(20);
  spec.maxBytes = kCap;
  spec.headers = {{QStringLiteral("Accept-Encoding"), QStringLiteral("gzip")}};

  long long peakGrowth = 0;
  qint64 bytes = 0;
  bool truncated = false;
  for (auto _ : state) {
    const long long before = vantor::bench::restartHeapPeak();
    HttpResult result = test::runTask(transport.send(spec, std::nullopt), 60000);
    peakGrowth = std::max(peakGrowth, vantor::bench::heapPeakBytes() - before);
    bytes = result.body.size();
    truncated = result.truncated;
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
  state.counters["body_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["truncated"] = truncated ? 1 : 0;
  state.counters["peak_heap_MB"] = static_cast<double>(peakGrowth) / 1e6;
  // Over the whole program so far, every earlier benchmark included.
  state.counters["max_rss_growth_MB"] = static_cast<double>(maxRssKb() - g_rssBaselineKb) / 1e3;
}

void BM_DownloadGzip8MiB(benchmark::State& state) { download(state, "/list"); }
BENCHMARK(BM_DownloadGzip8MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_CappedGzipBomb64MiB(benchmark::State& state) { download(state, "/bomb"); }
BENCHMARK(BM_CappedGzipBomb64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::ForkedServer server = bench::forkServer(argc, argv, serve);
  g_port = server.port;
  g_authorityPem = server.authorityPem;

  int status = 1;
  if (server.started()) {
    QCoreApplication app(argc, argv);
    g_rssBaselineKb = maxRssKb();
    status = bench::runBenchmarks(argc, argv);
  } else {
    std::fprintf(stderr, "the loopback server did not start\n");
  }
  server.stop();
  return status;
}
