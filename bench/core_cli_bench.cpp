// Subscription parsing of 10,000 share links end to end through CoreCli: the
// text goes to a real kernel process and its JSON array comes back. And the
// loop's longest turn while a URL test reads a kernel's burst of lines.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/async/clock.h"
#include "support/event_loop.h"
#include "loop_gap_meter.h"
#include "platform/desktop/core_cli.h"
#include "platform/desktop/core_url_test_run.h"

namespace {

// The path is taken from the benchmark's own directory, not the working directory, so bin must lie
// beside it.
QCoro::Task<std::optional<QString>> builtKernel() {
  co_return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/vantor-core"));
}

// i % 5 picks the scheme, so 10,000 links hold 2,000 of each kind, and i in the hosts and names
// keeps them distinct.
QString shareLinks(int count) {
  const QString vmess = QStringLiteral(
      R"({"v":"2","ps":"vm %1","add":"v%1.example.net","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"ws","type":"none","host":"cdn.example.org","path":"/ws","tls":"tls"})");
  QString text;
  for (int i = 0; i < count; ++i) {
    switch (i % 5) {
      case 0:
        text += QStringLiteral("trojan://secret%1@t%1.example.net:443?sni=t%1.example.net#东京 %1\n").arg(i);
        break;
      case 1:
        text += QStringLiteral("ss://%1@s%2.example.net:8388#香港 %2\n")
                    .arg(QString::fromLatin1(QByteArray("aes-256-gcm:pw").toBase64()))
                    .arg(i);
        break;
      case 2:
        // One arg() call replaces only the lowest marker, %1, in all its places, so i = 7 gives
        // l7.example.net and leaves path=%2Fws as it stands. A second arg() call would overwrite
        // the %2.
        text += QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@l%1.example.net:443?security=tls&type=ws"
                               "&path=%2Fws&sni=l%1.example.net#Singapore %1\n")
                    .arg(i);
        break;
      case 3:
        text += QStringLiteral("vmess://") + QString::fromLatin1(vmess.arg(i).toUtf8().toBase64()) + u'\n';
        break;
      default:
        text += QStringLiteral("hysteria2://pw%1@h%1.example.net:443?sni=h%1.example.net#US %1\n").arg(i);
        break;
    }
  }
  return text;
}

// Sets done after a result and after a caught exception alike, so the waiting loop ends either way
// and a failure shows as empty output. The pointers must outlive the coroutine; links is taken by
// value so that its frame owns the text.
QCoro::Task<void> parseInto(vantor::CoreCli* cli, QString links, QString* output, bool* done) {
  try {
    *output = co_await cli->parseSubscription(std::move(links));
  } catch (const std::exception&) {
    output->clear();
  }
  *done = true;
}

void BM_ParseSubscription10k(benchmark::State& state) {
  vantor::QtClock clock;
  vantor::CoreCli cli(&builtKernel, QDir::tempPath(), clock);
  const QString links = shareLinks(10000);
  qsizetype outputBytes = 0;
  for (auto _ : state) {
    bool done = false;
    QString output;
    auto task = parseInto(&cli, links, &output, &done);
    // The answer arrives through this thread's event loop, so the wait has to keep the loop
    // turning.
    if (!vantor::test::spinUntil([&done] { return done; }, 120000)) state.SkipWithError("the kernel did not answer");
    outputBytes = output.toUtf8().size();
    if (outputBytes < 1000) state.SkipWithError("the kernel returned no nodes");
  }
  state.counters["input_MB"] = static_cast<double>(links.toUtf8().size()) / 1e6;
  state.counters["output_MB"] = static_cast<double>(outputBytes) / 1e6;
  state.counters["links/s"] = benchmark::Counter(10000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
// The kernel's CPU time belongs to another process, so only wall time covers the parsing.
BENCHMARK(BM_ParseSubscription10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The path is a parameter, so the coroutine frame keeps its own copy; a coroutine lambda would
// read its capture from a closure that may be gone.
QCoro::Task<std::optional<QString>> kernelAt(QString path) { co_return path; }

// After an exception run stays null, and the caller's wait then runs to its limit and reports the
// failure.
QCoro::Task<void> urlTestInto(vantor::CoreCli* cli, std::shared_ptr<vantor::CoreUrlTestRun>* run) {
  QByteArray config = R"({"outbounds":[]})";
  try {
    *run = co_await cli->startUrlTest(std::move(config), std::nullopt);
  } catch (const std::exception&) {
  }
}

// A kernel that prints the results of 6,000 nodes at once, as fast as the
// pipe takes them: the loop's longest turn while the run reads them.
void BM_UrlTestBurstOfLines(benchmark::State& state) {
  QTemporaryDir dir;
  QByteArray lines;
  for (int i = 0; i < 6000; ++i) {
    lines += R"({"node":"香港 )" + QByteArray::number(i) + R"(","delay":-1,"reason":"dial tcp: connection refused"})" "\n";
  }
  // The total must match the loop above and the size checked after the run.
  lines += R"({"done":true,"total":6000})" "\n";
  QFile printed(dir.filePath(QStringLiteral("lines")));
  QFile script(dir.filePath(QStringLiteral("burst-kernel")));
  if (!printed.open(QIODevice::WriteOnly) || !script.open(QIODevice::WriteOnly)) {
    state.SkipWithError("no room for the kernel");
    return;
  }
  printed.write(lines);
  // Closing flushes the lines to disk, so that cat reads them all.
  printed.close();
  // With exec the shell becomes cat, so the process that was started is the one that writes the
  // lines.
  script.write("#!/bin/sh\nexec cat '" + printed.fileName().toUtf8() + "'\n");
  // Linux refuses to execute a file still open for writing, so the script is closed before any
  // run.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString kernel = script.fileName();
  vantor::QtClock clock;
  vantor::CoreCli cli([kernel] { return kernelAt(kernel); }, dir.path(), clock);
  qint64 worstBusyNs = 0;
  qint64 worstGapNs = 0;
  for (auto _ : state) {
    std::shared_ptr<vantor::CoreUrlTestRun> run;
    vantor::bench::LoopGapMeter gaps;
    auto starting = urlTestInto(&cli, &run);
    // run is null until the start has succeeded, hence the test before finished(). On a timeout
    // the || stops before results() is reached.
    if (!vantor::test::spinUntil([&run] { return run && run->finished(); }, 60000) || run->results().size() != 6000) {
      state.SkipWithError("the run did not read every line");
      return;
    }
    worstBusyNs = std::max(worstBusyNs, gaps.longestBusyNs());
    worstGapNs = std::max(worstGapNs, gaps.longestNs());
  }
  state.counters["longestTurnCpuMs"] = static_cast<double>(worstBusyNs) / 1e6;
  state.counters["longestLoopGapMs"] = static_cast<double>(worstGapNs) / 1e6;
}
BENCHMARK(BM_UrlTestBurstOfLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

