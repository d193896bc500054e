// The first HTTPS request of a process, as the client makes it: the
// process-wide trust installed at start, the start-up's own steps done, the
// loop left to run a while as the window's first frames do, then one GET
// through IoHttpTransport to a loopback HTTPS server (run in a forked child).
// Each round is a fresh process (this program started again), as the TLS
// library is loaded and started only once per process. Reports the longest
// stretch of the loop thread's own CPU time during the request
// (first_request_loop_busy_ms, the headline: it must stay under a frame) and
// the longest wall-clock gap between two 1 ms ticks (first_request_loop_gap_ms),
// each the worst over the rounds, and the request's own time. Two starts: one that
// loaded the library ahead after its first frame (a profile with subscriptions, or a
// tool opened), and a cold one that did not (an empty profile, whose first request
// is the update check or the user's first subscription).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/async/clock.h"
#include "core/net/io_http_transport.h"
#include "core/net/tls_library.h"
#include "forked_server.h"
#include "loop_gap_meter.h"
#include "platform/windows/windows_tls_trust.h"
#include "support/event_loop.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/run_task.h"

namespace {

using namespace vantor;

constexpr const char* kChildFlag = "--first-https-request";
constexpr const char* kColdChildFlag = "--first-https-request-cold";
// How long the start-up's loop runs before the request: its first frames.
constexpr int kSettleMs = 400;

quint16 g_port = 0;
QString g_authorityFile;

[[noreturn]] void serve(int argc, char** argv, int pipeFd) {
  QCoreApplication app(argc, argv);
  const test::TestCertificateAuthority ca;
  test::TestHttpServer server(
      [](const test::TestHttpRequest&) {
        return test::TestHttpReply{test::TestHttpServer::response(200, {{"Content-Type", "text/plain"}}, "ok")};
      },
      ca.issue({"127.0.0.1"}));
  const QByteArray hello = QByteArray::number(server.port()) + "\n" + ca.certificate().toPem();
  if (write(pipeFd, hello.constData(), static_cast<size_t>(hello.size())) < 0) _exit(1);
  close(pipeFd);
  app.exec();
  _exit(0);
}

// The child: one fresh process, one first request. Prints
// "<busy ns> <gap ns> <request ns>" or nothing when the request failed.
int firstRequest(int argc, char** argv, quint16 port, const QString& authorityFile, bool ahead) {
  QCoreApplication app(argc, argv);
  QFile pem(authorityFile);
  if (!pem.open(QIODevice::ReadOnly)) return 1;
  // The process-wide trust, as the start installs it (with the server's root
  // as its bundle), and what the start may do after its first frame.
  WindowsTlsTrust trust(pem.readAll());
  trust.install();
  if (ahead) loadTlsLibraryAhead();
  QtClock clock;
  {
    QEventLoop settle;
    QTimer::singleShot(kSettleMs, &settle, &QEventLoop::quit);
    settle.exec();
  }
  IoHttpTransport transport(clock, defaultHttpClientFactory());
  HttpRequestSpec spec;
  spec.uri = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port));
  spec.connectTimeout = std::chrono::seconds(20);
  spec.responseTimeout = std::chrono::seconds(20);
  bench::LoopGapMeter meter;
  QElapsedTimer took;
  took.start();
  const HttpResult result = test::runTask(transport.send(spec, std::nullopt), 60000);
  const qint64 requestNs = took.nsecsElapsed();
  meter.stop();
  if (result.statusCode != 200) return 1;
  std::printf("%lld %lld %lld\n", static_cast<long long>(meter.longestBusyNs()),
              static_cast<long long>(meter.longestNs()), static_cast<long long>(requestNs));
  return 0;
}

void firstRequestRounds(benchmark::State& state, const char* childFlag) {
  qint64 worstBusy = 0;
  qint64 worstGap = 0;
  double requestMs = 0;
  int rounds = 0;
  for (auto _ : state) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(childFlag), QString::number(g_port), g_authorityFile});
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
      state.SkipWithError("the first request failed");
      return;
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 3) {
      state.SkipWithError("the child printed no figures");
      return;
    }
    worstBusy = std::max(worstBusy, figures[0].toLongLong());
    worstGap = std::max(worstGap, figures[1].toLongLong());
    requestMs += static_cast<double>(figures[2].toLongLong()) / 1e6;
    ++rounds;
  }
  state.counters["first_request_loop_busy_ms"] = static_cast<double>(worstBusy) / 1e6;
  state.counters["first_request_loop_gap_ms"] = static_cast<double>(worstGap) / 1e6;
  state.counters["request_ms"] = rounds ? requestMs / rounds : 0;
}

void BM_FirstHttpsRequest(benchmark::State& state) { firstRequestRounds(state, kChildFlag); }
BENCHMARK(BM_FirstHttpsRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_FirstHttpsRequestCold(benchmark::State& state) { firstRequestRounds(state, kColdChildFlag); }
BENCHMARK(BM_FirstHttpsRequestCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  const bool cold = argc == 4 && qstrcmp(argv[1], kColdChildFlag) == 0;
  if (cold || (argc == 4 && qstrcmp(argv[1], kChildFlag) == 0)) {
    return firstRequest(1, argv, static_cast<quint16>(QByteArray(argv[2]).toUInt()), QString::fromLocal8Bit(argv[3]),
                        !cold);
  }
  bench::ForkedServer server = bench::forkServer(argc, argv, serve);
  int status = 1;
  if (server.started()) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_port = server.port;
    g_authorityFile = dir.filePath(QStringLiteral("ca.pem"));
    QFile pem(g_authorityFile);
    if (pem.open(QIODevice::WriteOnly) && pem.write(server.authorityPem) == server.authorityPem.size()) {
      pem.close();
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      status = 0;
    }
  } else {
    std::fprintf(stderr, "the loopback server did not start\n");
  }
  server.stop();
  return status;
}
