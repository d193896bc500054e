/*
 * Runs the latency service end to end over real parts: a kernel process driven by the Windows
 * platform, a SOCKS proxy and an HTTP page on loopback, a log file and a preference file. Host,
 * connection and calibrator remain fakes, with the host handing out a config made by the real
 * builder. The test follows one round from its snapshots to the log and the stored memory, then
 * lets a second service over the same file retest and probe. Its steps build on each other, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <memory>

#include "base/async/clock.h"
#include "channels/messenger.h"
#include "core/config/target_kernel_config_builder.h"
#include "core/diag/file_diagnostic_log.h"
#include "core/runtime/default_latency_service.h"
#include "core/runtime/latency_memory.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "platform/desktop/json_file_preferences.h"
#include "platform/windows/windows_quick_control.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_connection_host.h"
#include "support/fakes/fake_connection_service.h"
#include "support/net/loopback_peers.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/test_paths.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

using Json = nlohmann::ordered_json;

// Aims every kernel URL test of the process at a loopback page while it lives.
class UrlTestTarget final {
 public:
  // The variables are process-wide, so the object has to exist before a URL test starts, and two
  // of them must not overlap: the destructor unsets the variables instead of restoring earlier
  // values.
  explicit UrlTestTarget(quint16 port) {
    qputenv("STANDIN_CORE_URLTEST_URL", QStringLiteral("http://127.0.0.1:%1/generate_204").arg(port).toUtf8());
    // Long enough for a loaded machine: a live node must never time out (the dead one is refused at once).
    qputenv("STANDIN_CORE_URLTEST_TIMEOUT_MS", "6000");
  }
  ~UrlTestTarget() {
    qunsetenv("STANDIN_CORE_URLTEST_URL");
    qunsetenv("STANDIN_CORE_URLTEST_TIMEOUT_MS");
  }
};

// Two nodes through microsocks, one at a port nobody listens on, measured
// by the Windows platform's URL-test slots over the stand-in kernel, with
// the file log and the JSON preference file.
class LatencyServiceRealCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(socks.isReady()) << "microsocks did not start";
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("support"))));
    // Both live nodes point at the same proxy port and differ only in name, so one microsocks
    // process serves two measurable nodes. The names are repeated in options.tags below, and the
    // expectations look results up by them.
    const Json outbounds = Json::array({node("live-1", socks.port()), node("live-2", socks.port()),
                                        node("dead", freeLoopbackPort())});
    KernelConfigOptions options;
    options.outboundsJson = QString::fromStdString(outbounds.dump());
    options.tags = {QStringLiteral("live-1"), QStringLiteral("live-2"), QStringLiteral("dead")};
    PreparedConfig prepared;
    prepared.configJson = TargetKernelConfigBuilder().buildUtf8(options, std::nullopt, KernelConfigPurpose::urlTest,
                                                               KernelConfigTarget::windowsTun);
    prepared.outboundsJson = options.outboundsJson;
    prepared.tags = QSet<QString>(options.tags.cbegin(), options.tags.cend());
    host.tags = prepared.tags;
    host.outbounds = prepared.outboundsJson;
    for (const QString& tag : host.tags) host.fingerprints.insert(tag, QStringLiteral("fp-") + tag);
    host.script.prepareUrlTest.setFallback(prepared);
    calibrator.summaryText = QStringLiteral("not measured in this process");
    calibrator.script.ensureCalibrated.setFallback(std::nullopt);
  }

  // Services go first, while the memories they were built on still exist. Posted work runs next,
  // and the wait of up to ten seconds gives the urltest-* files time to leave the cache directory;
  // one that remains fails the test.
  void TearDown() override {
    services.clear();
    drainPostedWork();
    EXPECT_TRUE(spinUntil([&] { return urlTestFiles().isEmpty(); }, 10000));
  }

  static Json node(const std::string& name, quint16 port) {
    return Json{{"name", name}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", port}};
  }

  // Opens the preference file anew and gives the service its own store and memory, so two services
  // can share remembered values only through the file. The vectors hold unique_ptr so that
  // references to earlier objects survive growth; the returned reference is good until TearDown
  // clears services.
  DefaultLatencyService& newService() {
    auto prefs = JsonFilePreferences::open(root.filePath(QStringLiteral("support/prefs.json")), *log);
    stores.push_back(std::make_unique<SharedPreferencesKeyValueStore>(prefs, *log));
    memories.push_back(std::make_unique<LatencyMemory>(*stores.back()));
    services.push_back(std::make_unique<DefaultLatencyService>(calibrator, host, connection, *log, *memories.back(),
                                                               clock, *platform, RetestOnePorts{}));
    return *services.back();
  }

  QStringList urlTestFiles() const {
    return QDir(root.filePath(QStringLiteral("cache"))).entryList({QStringLiteral("urltest-*")}, QDir::Files);
  }

  // Declared first and so destroyed last: the directory is removed after the log and the platform
  // that work inside it are gone.
  QTemporaryDir root;
  QtClock clock;
  Messenger messenger;
  FakeHost fakeHost{messenger, &clock};
  WindowsQuickControl quick{clock};
  std::unique_ptr<WindowsTunnelPlatform> platform = std::make_unique<WindowsTunnelPlatform>(
      messenger.module(), clock, quick,
      WindowsPaths{root.path(), (vantor::test::testBinDir() + QStringLiteral("/vantor-core")),
                   AppDirectories{root.filePath("support"), root.filePath("logs"), root.filePath("cache")}});
  std::unique_ptr<FileDiagnosticLog> log = std::make_unique<FileDiagnosticLog>(*platform, clock);
  MicrosocksProcess socks;
  LoopbackHttpServer page;
  // Stands after page because it needs the port; in destruction the variables are therefore
  // cleared before the page server stops.
  UrlTestTarget target{page.port()};
  FakeConnectionHost host;
  FakeConnectionService connection;
  FakeClockCalibrator calibrator;
  std::vector<std::unique_ptr<SharedPreferencesKeyValueStore>> stores;
  std::vector<std::unique_ptr<LatencyMemory>> memories;
  std::vector<std::unique_ptr<DefaultLatencyService>> services;
};

}  // namespace

TEST_F(LatencyServiceRealCheck, MeasuresRemembersRetestsAndProbesThroughTheKernel) {
  DefaultLatencyService& service = newService();
  QList<LatencySnapshot> seen;
  // Subscribing before the round catches its earliest snapshots. seen is declared ahead of sub, so
  // the list outlives the subscription whose lambda writes to it.
  const Subscription sub = service.snapshots().subscribe([&](const LatencySnapshot& s) { seen << s; });
  runTask(service.runRound(std::nullopt), 30000);

  const QMap<QString, int> results = service.latest().results;
  EXPECT_GT(results.value("live-1"), 0);
  EXPECT_GT(results.value("live-2"), 0);
  // The default of 1 makes a missing entry fail: the dead node must be present with a value of
  // zero or less. For the live nodes the default of 0 does the same job against EXPECT_GT.
  EXPECT_LE(results.value("dead", 1), 0);
  EXPECT_GE(seen.size(), 4);  // opening, testing, at least one with values, the end
  EXPECT_FALSE(service.latest().round.running);
  // The log file is read directly below, so lines still on their way to disk have to be written
  // first.
  runTask(log->flush());
  QFile file(root.filePath(QStringLiteral("logs/latency.log")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("latency probe (pre-connect)\nsettings: vantor-core subprocess -urltest")));
  EXPECT_TRUE(text.contains(QStringLiteral("result: ok=2 failed=1 total=3")));
  // Requires at least one character between the parentheses, so the failed node must come with a
  // reason.
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\n  dead  failed \\([^)]+\\)")))) << qPrintable(text);
  EXPECT_FALSE(text.contains(QStringLiteral("no reason given")));

  // A restart over the same preference file offers the live values until its first round.
  drainPostedWork();
  DefaultLatencyService& restarted = newService();
  const QMap<QString, int> remembered = restarted.remembered(timeFromEpochMs(clock.wallMs()));
  // QMap returns its keys in ascending order, hence "dead" in front. The failed node is remembered
  // as well, not just the two that answered.
  EXPECT_EQ(remembered.keys(), (QStringList{"dead", "live-1", "live-2"}));
  EXPECT_GT(remembered.value("live-1"), 0);

  // The count is taken just before the retest, so the check is for exactly one more applied
  // result, whatever the count was at the start.
  const qint64 before = restarted.appliedCount();
  EXPECT_EQ(runTask(restarted.retestOne(QStringLiteral("live-2"), false), 30000), std::nullopt);
  EXPECT_EQ(restarted.appliedCount(), before + 1);
  EXPECT_GT(restarted.latest().results.value("live-2"), 0);

  // The probe gets 30 s for itself while runTask waits 40 s, so a probe that uses up its own limit
  // can still return before the outer wait ends.
  const QMap<QString, int> probed =
      runTask(restarted.probe({QStringLiteral("live-1"), QStringLiteral("dead")}, CancelToken(), 30s), 40000);
  EXPECT_GT(probed.value("live-1"), 0);
  EXPECT_TRUE(runTask(platform->pollPreconnectUrlTest()).done);
}
