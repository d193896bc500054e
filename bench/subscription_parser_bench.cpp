// Parsing a 10,000-link subscription (about 2 MB): end to end through the
// stand-in kernel process (with its ratio to the kernel alone on the same
// input), and the application's own share (detection,
// decoding, reading the kernel's reply, naming and tagging) with the kernel's
// reply handed over at once. The end-to-end figure is a process's first parse,
// as a user meets it once per run: each iteration starts this program again to
// parse once (its patterns compiled, its code and memory touched for the first
// time); the same parse repeated in one process follows it. Both end-to-end
// cases also report the longest stretch the event loop was blocked during a
// parse (wall and the loop thread's own CPU time).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/async/clock.h"
#include "bench_run.h"
#include "loop_gap_meter.h"
#include "core/subscription/default_subscription_parser.h"
#include "support/fakes/core_cli_tunnel_platform.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/run_task.h"

namespace {

using namespace vantor;
using namespace vantor::test;

constexpr int kLinks = 10000;

// Reality-style VLESS links of about 200 characters with percent-encoded
// Chinese names, as large providers serve them.
QString plainList() {
  static const char* const kRegions[] = {"%E9%A6%99%E6%B8%AF", "%E6%97%A5%E6%9C%AC", "%E6%96%B0%E5%8A%A0%E5%9D%A1",
                                         "%E7%BE%8E%E5%9B%BD"};
  QString text;
  text.reserve(kLinks * 210);
  for (int i = 0; i < kLinks; ++i) {
    text += QStringLiteral(
                "vless://6f1c2d3e-4a5b-4c6d-8e7f-%1@n%2.edge.example.com:443?encryption=none&security=reality"
                "&sni=www.example.com&fp=chrome&pbk=Zx3Qm9Lk2Jh7Gf5Ds1Aa8Pp0Oo&sid=%3&type=tcp#%4%20%2\n")
                .arg(i, 12, 10, QChar(u'0'))
                .arg(i)
                .arg(i % 9973, 4, 16, QChar(u'0'))
                .arg(QString::fromLatin1(kRegions[i % 4]));
  }
  return text;
}

QString listFor(int64_t base64) {
  static const QString plain = plainList();
  static const QString wrapped = QString::fromLatin1(plain.toUtf8().toBase64());
  return base64 ? wrapped : plain;
}

void describe(benchmark::State& state, const QString& text) {
  state.counters["input_MB"] = static_cast<double>(text.toUtf8().size()) / 1e6;
  state.SetLabel(state.range(0) ? "base64" : "plain");
}

// Set in a child that parses once: "0" plain, "1" base64.
constexpr const char* kFirstParseVariable = "VANTOR_BENCH_FIRST_PARSE";

// One parse end to end and then the kernel alone on the same input, in a
// process that has parsed nothing before; prints its figures on one line.
int parseOnceAndReport(int64_t base64) {
  const QString text = listFor(base64);
  QtClock clock;
  CoreCliTunnelPlatform platform(clock);
  FakeDiagnosticLog log;
  DefaultSubscriptionParser parser(platform, log);
  QElapsedTimer took;
  took.start();
  vantor::bench::LoopGapMeter gaps;
  const ParsedSubscription parsed = runTask(parser.parse(text), 120000);
  const qint64 parseNs = took.nsecsElapsed();
  gaps.stop();
  took.restart();
  const QString reply = runTask(platform.parseSubscription(text), 120000);
  const qint64 kernelNs = took.nsecsElapsed();
  std::printf("first-parse %lld %lld %lld %lld %lld\n", static_cast<long long>(parseNs),
              static_cast<long long>(kernelNs), static_cast<long long>(gaps.longestNs()),
              static_cast<long long>(gaps.longestBusyNs()), static_cast<long long>(parsed.nodes.size()));
  return reply.isEmpty() ? 1 : 0;
}

void BM_FirstParseEndToEnd(benchmark::State& state) {
  qint64 parseNs = 0;
  qint64 kernelNs = 0;
  qint64 worstGapNs = 0;
  qint64 worstBusyNs = 0;
  for (auto _ : state) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kFirstParseVariable), QString::number(state.range(0)));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(180000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
      state.SkipWithError("the parsing process failed");
      return;
    }
    long long parse = 0, kernel = 0, gap = 0, busy = 0, nodes = 0;
    const QByteArray line = child.readAllStandardOutput().trimmed();
    if (std::sscanf(line.constData(), "first-parse %lld %lld %lld %lld %lld", &parse, &kernel, &gap, &busy, &nodes) != 5 ||
        nodes != kLinks) {
      state.SkipWithError("the parsing process reported no parse of every link");
      return;
    }
    state.SetIterationTime(static_cast<double>(parse) / 1e9);
    parseNs += parse;
    kernelNs += kernel;
    worstGapNs = std::max<qint64>(worstGapNs, gap);
    worstBusyNs = std::max<qint64>(worstBusyNs, busy);
  }
  describe(state, listFor(state.range(0)));
  state.counters["kernel_alone_ms"] = static_cast<double>(kernelNs) / 1e6 / static_cast<double>(state.iterations());
  state.counters["ratio_to_kernel"] = static_cast<double>(parseNs) / static_cast<double>(std::max<qint64>(kernelNs, 1));
  state.counters["loop_blocked_max_ms"] = static_cast<double>(worstGapNs) / 1e6;
  state.counters["loop_busy_max_ms"] = static_cast<double>(worstBusyNs) / 1e6;
}
BENCHMARK(BM_FirstParseEndToEnd)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RepeatedParseEndToEnd(benchmark::State& state) {
  const QString text = listFor(state.range(0));
  QtClock clock;
  CoreCliTunnelPlatform platform(clock);
  FakeDiagnosticLog log;
  DefaultSubscriptionParser parser(platform, log);
  // The kernel alone on the same input, timed beside each parse.
  qint64 parseNs = 0;
  qint64 kernelNs = 0;
  qint64 worstGapNs = 0;
  qint64 worstBusyNs = 0;
  for (auto _ : state) {
    QElapsedTimer took;
    took.start();
    vantor::bench::LoopGapMeter gaps;
    ParsedSubscription r = runTask(parser.parse(text), 120000);
    parseNs += took.nsecsElapsed();
    gaps.stop();
    worstGapNs = std::max(worstGapNs, gaps.longestNs());
    worstBusyNs = std::max(worstBusyNs, gaps.longestBusyNs());
    if (r.nodes.size() != kLinks) state.SkipWithError("unexpected node count");
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    took.restart();
    QString reply = runTask(platform.parseSubscription(text), 120000);
    kernelNs += took.nsecsElapsed();
    benchmark::DoNotOptimize(reply);
    state.ResumeTiming();
  }
  describe(state, text);
  state.counters["kernel_alone_ms"] = static_cast<double>(kernelNs) / 1e6 / static_cast<double>(state.iterations());
  state.counters["ratio_to_kernel"] = static_cast<double>(parseNs) / static_cast<double>(std::max<qint64>(kernelNs, 1));
  state.counters["loop_blocked_max_ms"] = static_cast<double>(worstGapNs) / 1e6;
  state.counters["loop_busy_max_ms"] = static_cast<double>(worstBusyNs) / 1e6;
}
BENCHMARK(BM_RepeatedParseEndToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplicationShare(benchmark::State& state) {
  const QString text = listFor(state.range(0));
  // The real kernel's reply, captured once.
  QString reply;
  {
    QtClock clock;
    CoreCliTunnelPlatform kernel(clock);
    reply = runTask(kernel.parseSubscription(text), 120000);
  }
  FakeTunnelPlatform platform;
  platform.script.timing.immediate = true;
  platform.script.parseSubscription.setFallback(reply);
  FakeDiagnosticLog log;
  DefaultSubscriptionParser parser(platform, log);
  for (auto _ : state) {
    ParsedSubscription r = runTask(parser.parse(text), 120000);
    if (r.nodes.size() != kLinks) state.SkipWithError("unexpected node count");
    benchmark::DoNotOptimize(r);
  }
  describe(state, text);
  state.counters["reply_MB"] = static_cast<double>(reply.toUtf8().size()) / 1e6;
}
BENCHMARK(BM_ApplicationShare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (const char* once = std::getenv(kFirstParseVariable)) return parseOnceAndReport(std::atoll(once));
  return vantor::bench::runBenchmarks(argc, argv);
}
