// A one-node URL test against a running quick-mode configuration of 10,000
// nodes (about 5 MB): the time from the request until the kernel's file is
// written and the kernel started, and the longest event-loop gap meanwhile.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>

#include "channels/messenger.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "sample_outbounds.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/loop_probe.h"
#include "support/run_task.h"

namespace {

// The request below asks for sampleTag(5000), an index half-way through the 0 to 9999 built here;
// a smaller count must keep it in range.
QByteArray tenThousandNodeConfig() {
  nlohmann::ordered_json doc;
  doc["log"] = {{"level", "warn"}};
  doc["external_controller"] = "127.0.0.1:9090";
  doc["secret"] = "0123456789abcdef";
  doc["outbounds"] = nlohmann::ordered_json::array();
  for (int i = 0; i < 10000; ++i) doc["outbounds"].push_back(vantor::bench::sampleOutbound(i));
  return QByteArray::fromStdString(doc.dump());
}

// Matches names only, without opening the files. A folder that does not exist yet gives an empty
// list, so the benchmark can poll it before anything has been written there.
QStringList urlTestFilesIn(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("urltest-*")}, QDir::Files);
}

void BM_ConnectedUrlTestOne10k(benchmark::State& state) {
  using vantor::test::FakeHost;
  // Declared first and so destroyed last: the folder stays on disk until the platform that uses
  // paths inside it is gone.
  QTemporaryDir root;
  vantor::test::FakeClock clock;
  vantor::Messenger messenger;
  FakeHost host{messenger, &clock};
  vantor::WindowsQuickControl quick{clock};
  const QString cache = root.filePath(QStringLiteral("cache"));
  vantor::WindowsTunnelPlatform platform(
      messenger.module(), clock, quick,
      vantor::WindowsPaths{root.path(), QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/vantor-core")),
                           vantor::AppDirectories{root.filePath(QStringLiteral("support")),
                                                  root.filePath(QStringLiteral("logs")), cache}});
  const QByteArray running = tenThousandNodeConfig();
  host.push("bridge/vpn", "fastModeEnable",
            FakeHost::Answer::value(vantor::Value(R"({"ok":true,"code":"","port":7890})")));
  vantor::test::runTask(platform.start(
      vantor::TunnelStartRequest{running, vantor::StartReason::user, vantor::TunnelMethod::quick, std::nullopt}));

  // The kernel waits without answering, so each round ends when it is cancelled.
  qputenv("STANDIN_CORE_HANG", "1");
  qint64 longestGapMs = 0;
  for (auto _ : state) {
    vantor::test::LoopProbe probe(2);
    probe.start();
    QElapsedTimer started;
    started.start();
    auto one = vantor::test::watch(platform.connectedUrlTestOne(vantor::bench::sampleTag(5000)));
    // Waits for exactly one file while the event loop keeps turning, which lets the probe see the
    // gaps. The count works only because the previous round ended with none left.
    if (!vantor::test::spinUntil([&] { return urlTestFilesIn(cache).size() == 1; }, 60000)) {
      state.SkipWithError("the kernel was not started");
      break;
    }
    // Taken before the cancel, so ending the kernel is not counted. The library wants seconds:
    // 250,000,000 ns is reported as 0.25.
    state.SetIterationTime(static_cast<double>(started.nsecsElapsed()) / 1e9);
    probe.stop();
    longestGapMs = std::max(longestGapMs, probe.longestGapMs());
    vantor::test::runTask(platform.cancelConnectedUrlTestOne());
    // Both conditions matter to the next round: a leftover file would make its count reach one too
    // early, or two and never one.
    if (!vantor::test::spinUntil([&] { return one.isDone() && urlTestFilesIn(cache).isEmpty(); }, 60000)) {
      state.SkipWithError("the kernel was not ended");
      break;
    }
  }
  // The variable belongs to the whole process; both breaks also come through here, so no later
  // benchmark inherits it.
  qunsetenv("STANDIN_CORE_HANG");
  state.counters["config_MB"] = static_cast<double>(running.size()) / 1e6;
  state.counters["longest_loop_gap_ms"] = static_cast<double>(longestGapMs);
}
BENCHMARK(BM_ConnectedUrlTestOne10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
