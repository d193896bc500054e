// The connection service with 10,000 connectable nodes: how long one
// runningKnows call takes (the latency service asks it for every retest),
// and the longest stretch a connect keeps the event loop from a 1 ms timer.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "loop_gap_meter.h"
#include "core/runtime/default_connection_service.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_connection_host.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/run_task.h"

namespace {

using namespace vantor;
using namespace vantor::test;

constexpr int kNodes = 10000;

// 10,000 outbounds of about 500 bytes each: a 5 MB list.
PreparedConfig largeConfig() {
  PreparedConfig config;
  QString outbounds = QStringLiteral("[");
  const QString padding(440, u'x');
  for (int i = 0; i < kNodes; ++i) {
    // The number is padded to five digits, so 1 becomes "节点 00001". The target below and the tag
    // BM_RunningKnows asks for must be spelled the same way to match.
    const QString tag = QStringLiteral("节点 %1").arg(i, 5, 10, QChar(u'0'));
    config.tags.insert(tag);
    // A comma goes before each entry but the first, which keeps the array valid JSON.
    if (i) outbounds += u',';
    outbounds += QStringLiteral(R"({"tag":"%1","type":"vless","server":"s%2.example","pad":"%3"})").arg(tag).arg(i).arg(padding);
  }
  outbounds += u']';
  config.outboundsJson = outbounds;
  // The same list is held twice: bare as a QString above, and here wrapped in an object as UTF-8
  // bytes.
  config.configJson = (QStringLiteral(R"({"outbounds":)") + outbounds + u'}').toUtf8();
  config.rulesSignature = QStringLiteral("rule|sig");
  config.targetTag = QStringLiteral("节点 00001");
  config.rulesetsReady = true;
  return config;
}

// Reports the tunnel up once it has been started.
class StartingPlatform final : public FakeTunnelPlatform {
 public:
  explicit StartingPlatform(Clock* clock) : FakeTunnelPlatform(clock) { caps.platformKind = PlatformKind::windows; }
  // Not a coroutine itself: the connected status is in place as soon as start() is called, before
  // the base class's task is awaited, so a status query that follows finds the tunnel up.
  QCoro::Task<void> start(TunnelStartRequest request) override {
    TunnelStatusReport up;
    up.state = TunnelState::connected;
    script.queryStatus.setFallback(up);
    return FakeTunnelPlatform::start(std::move(request));
  }
};

// The fake host reports the same tags, outbounds and target as the configuration it prepares, so
// the service meets one consistent set.
struct Rig {
  explicit Rig(const PreparedConfig& config) {
    host.tags = config.tags;
    host.outbounds = config.outboundsJson;
    host.target = config.targetTag;
    host.script.prepare.setFallback(config);
  }

  // The order of these members matters: the platform takes the clock's address, the store takes
  // the preferences and the log, and the service, built from the rest, comes last and is destroyed
  // first.
  QtClock clock;
  StartingPlatform platform{&clock};
  FakeConnectionHost host;
  FakeClockCalibrator calibrator;
  FakeDiagnosticLog log;
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{prefs, log};
  DefaultConnectionService service{calibrator, host, RoutingMode::rule, log, clock, platform, store};
};

void BM_RunningKnows(benchmark::State& state) {
  const PreparedConfig config = largeConfig();
  Rig rig(config);
  // Connecting happens once, before the timed loop, because the lookup is to be measured against a
  // running configuration. A failed connect prints its outcome and log, then ends the run.
  const auto outcome = runTask(rig.service.connectWithOutcome(StartReason::user), 60000);
  if (outcome != DefaultConnectionService::Outcome::connected) {
    qWarning("%s\n%s", qPrintable(toString(outcome)), qPrintable(rig.log.lines().join(u'\n')));
    state.SkipWithError("did not connect");
    return;
  }
  const QString tag = QStringLiteral("节点 05000");
  // DoNotOptimize keeps the compiler from dropping a call whose result is not used.
  for (auto _ : state) benchmark::DoNotOptimize(rig.service.runningKnows(tag));
  // Counted in UTF-8 bytes, not QString units: the two Chinese characters of each tag take 6 bytes
  // but only 2 units.
  state.counters["outboundBytes"] = static_cast<double>(config.outboundsJson.toUtf8().size());
}
BENCHMARK(BM_RunningKnows)->Unit(benchmark::kMicrosecond);

void BM_ConnectLoopGap(benchmark::State& state) {
  const PreparedConfig config = largeConfig();
  qint64 worstGapNs = 0;
  for (auto _ : state) {
    // A new rig per turn makes every connect start from a service that has not connected before.
    // The reported time includes building and destroying it; the gap counter does not, as the
    // meter starts afterwards.
    Rig rig(config);
    vantor::bench::LoopGapMeter gaps;
    if (runTask(rig.service.connectWithOutcome(StartReason::user), 60000) != DefaultConnectionService::Outcome::connected) {
      state.SkipWithError("did not connect");
      return;
    }
    // The worst gap of all turns is kept, not an average: gaps of 4, 9 and 6 ms report 9.
    worstGapNs = std::max(worstGapNs, gaps.longestNs());
  }
  state.counters["worstLoopGapMs"] = static_cast<double>(worstGapNs) / 1e6;
}
BENCHMARK(BM_ConnectLoopGap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
