/*
 * Runs the connection service on the real clock with the Windows tunnel platform in quick mode,
 * and ends real kernel processes to see how it reacts. The host hands out a configuration over one
 * local SOCKS node, the service starts a kernel with it, and the subscriptions collect snapshots
 * and incidents while the helpers spin the event loop. One scenario covers both endings in
 * sequence: a killed kernel leaves the connection off, while one that exits by itself is followed
 * by a timed reconnect.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/async/clock.h"
#include "channels/messenger.h"
#include "core/runtime/default_connection_service.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/windows_quick_control.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/net/loopback_peers.h"
#include "support/net/quick_kernel.h"
#include "support/net/quick_mode_host.h"
#include "support/run_task.h"
#include "support/scoped_xdg_folders.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// The same name serves as the node's name in the document, as the only connectable tag and as the
// connection target, so the three have to stay equal.
const QString kRealCheckNode = QStringLiteral("🇭🇰 香港 01");
const QString kRealCheckKilledNote = QStringLiteral("连接服务的内核被其他程序结束了，已自动断开。请重新连接。");
const QString kRealCheckCrashNote =
    QStringLiteral("连接服务的内核意外退出了，已自动断开。请重新连接；一直这样请到诊断日志里看详情。");

// Serves a quick-mode document over one microsocks node, with a controller
// endpoint freshly issued by the platform for every start.
class RealCheckQuickHost final : public ConnectionHost {
 public:
  RealCheckQuickHost(WindowsQuickControl& control, quint16 socksPort) : m_control(control), m_socksPort(socksPort) {}

  QCoro::Task<PreparedConfig> prepare(QString targetTag) override {
    const nlohmann::ordered_json nodes = nlohmann::ordered_json::array({{{"name", kRealCheckNode.toStdString()},
                                                                         {"type", "socks"},
                                                                         {"server", "127.0.0.1"},
                                                                         {"server_port", m_socksPort}}});
    // Issued once per configuration, so the secret and the port written into the document below
    // belong to the same endpoint.
    const ControlEndpoint endpoint = m_control.issue();
    nlohmann::ordered_json doc = QuickKernelProcess::document(nodes, endpoint.secret);
    doc["external_controller"] = "127.0.0.1:" + std::to_string(endpoint.port);
    PreparedConfig config;
    config.configJson = QByteArray::fromStdString(doc.dump());
    config.outboundsJson = QString::fromStdString(nodes.dump());
    config.tags = connectableTags();
    // Taken from the same constant the service can query later, so a finished configuration does
    // not look as if it was built with older rules.
    config.rulesSignature = currentRulesSignature();
    config.targetTag = targetTag;
    config.rulesetsReady = true;
    co_return config;
  }
  QCoro::Task<PreparedConfig> prepareUrlTest(std::optional<QSet<QString>>) override { return prepare(QString()); }
  QSet<QString> connectableTags() const override { return {kRealCheckNode}; }
  std::optional<OutboundsText> currentOutboundsJson() const override { return std::nullopt; }
  QString currentRulesSignature() const override { return QStringLiteral("rule|real"); }
  std::optional<QString> connectionTarget() const override { return kRealCheckNode; }
  // A constant, so a connect finds the same generation before and after its configuration is
  // built.
  qint64 removalGeneration() const override { return 0; }
  bool planBlocks() const override { return false; }
  TunnelMethod preferredMethod() const override { return TunnelMethod::quick; }
  std::optional<QString> fingerprintOf(const QString&) override { return std::nullopt; }

 private:
  WindowsQuickControl& m_control;
  quint16 m_socksPort;
};

class ConnectionServiceQuickRealCheck : public ::testing::Test {
 protected:
  // Declaration order matters from here on: the host takes a reference into the bundle and reads
  // the port of the SOCKS process, so both come before it. Destruction runs in reverse, which ends
  // the subscriptions first, then the service, and only then what the service refers to.
  ScopedXdgFolders folders;
  QtClock clock;
  Messenger messenger;
  FakeHost fakeHost{messenger, &clock};
  QuickModeHost quickHost{fakeHost};
  MicrosocksProcess socks;
  WindowsPlatform bundle = WindowsPlatform::create(messenger.module(), clock);
  RealCheckQuickHost host{*bundle.quickControl, static_cast<quint16>(socks.port())};
  FakeClockCalibrator calibrator;
  FakeDiagnosticLog log;
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{prefs, log};
  std::unique_ptr<DefaultConnectionService> service;
  std::vector<ConnectionSnapshot> snapshots;
  QStringList incidents;
  Subscription snapshotSub;
  Subscription incidentSub;

  void SetUp() override {
    calibrator.script.ensureCalibrated.setFallback(std::nullopt);
    calibrator.script.recalibrate.setFallback(std::nullopt);
    service = std::make_unique<DefaultConnectionService>(calibrator, host, RoutingMode::rule, log, clock,
                                                         *bundle.tunnel, store);
    snapshotSub = service->snapshots().subscribe([this](const ConnectionSnapshot& s) { snapshots.push_back(s); });
    incidentSub = service->incidents().subscribe([this](const ConnectionIncident& i) { incidents << toString(i); });
  }

  // Runs after a failed assertion in the test body too, so a kernel left over from a half-finished
  // scenario is still told to stop before the check that none remains.
  void TearDown() override {
    if (service) {
      runTask(service->disconnect(StopReason::user));
      drainPostedWork();
    }
    EXPECT_EQ(quickHost.kernelPid(), 0);
  }

  // Needs at least one snapshot; waitForSnapshot() checks for that before it calls this.
  const ConnectionSnapshot& last() const { return snapshots.back(); }

  // Looks at the newest snapshot only. One already present can satisfy it at once, and a state
  // that is replaced between two checks goes unseen.
  bool waitForSnapshot(const std::function<bool(const ConnectionSnapshot&)>& wanted, int limitMs) {
    return spinUntil([&] { return !snapshots.empty() && wanted(last()); }, limitMs);
  }

  bool connectAndWaitOn() {
    auto attempt = watch(service->connect(StartReason::user));
    const bool on = waitForSnapshot([](const ConnectionSnapshot& s) { return s.phase == ConnectionLayerPhase::on; },
                                    60000);
    // The snapshot can say on before the connect call itself has finished, so the call gets up to
    // 10 s more; the result depends on the snapshot alone.
    spinUntil([&] { return attempt.isDone(); }, 10000);
    return on;
  }

  qsizetype droppedIncidents() const {
    qsizetype n = 0;
    for (const QString& i : incidents) n += i.startsWith(QStringLiteral("TunnelDroppedIncident(")) ? 1 : 0;
    return n;
  }
};

TEST_F(ConnectionServiceQuickRealCheck, AKillStaysOffAndACrashReconnects) {
  ASSERT_TRUE(socks.isReady());
  ASSERT_TRUE(connectAndWaitOn());
  const qint64 firstPid = quickHost.kernelPid();
  ASSERT_GT(firstPid, 0);

  // Cleared so that the count below covers the kill alone.
  incidents.clear();
  ASSERT_EQ(::kill(static_cast<pid_t>(firstPid), SIGKILL), 0);
  ASSERT_TRUE(waitForSnapshot(
      [](const ConnectionSnapshot& s) { return s.phase == ConnectionLayerPhase::off && s.note.has_value(); }, 20000));
  // Only the beginning is compared, because the note can go on with how long the tunnel had run,
  // which varies on a real clock.
  EXPECT_TRUE(last().note->startsWith(kRealCheckKilledNote)) << last().note->toStdString();
  EXPECT_FALSE(last().reconnectWait.has_value());
  EXPECT_FALSE(last().busy);
  EXPECT_EQ(droppedIncidents(), 1) << incidents.join(u' ').toStdString();
  EXPECT_EQ(quickHost.kernelPid(), 0);

  // The next kernel ends by itself shortly after it came up; its successor does not.
  qputenv("STANDIN_CORE_QUICK_EXIT_MS", "4000");
  const bool secondOn = connectAndWaitOn();
  // Unset before the assertion, which could leave the test early, and before the reconnect starts
  // the successor, which must not get the 4 s limit.
  qunsetenv("STANDIN_CORE_QUICK_EXIT_MS");
  ASSERT_TRUE(secondOn);
  const qint64 secondPid = quickHost.kernelPid();
  ASSERT_GT(secondPid, 0);

  incidents.clear();
  ASSERT_TRUE(waitForSnapshot([](const ConnectionSnapshot& s) { return s.reconnectWait.has_value(); }, 20000));
  // A copy, because a later snapshot can make the vector reallocate and would also change what
  // last() returns.
  const ConnectionSnapshot waiting = last();
  // Time has passed since the snapshot was published, so the rest of the wait is checked as a
  // range: 4,850 ms passes, 3,000 ms does not.
  const qint64 waitLeftMs = epochMsFloor(waiting.reconnectWait->dueAt) - clock.wallMs();
  EXPECT_EQ(waiting.reconnectWait->attempt, 1);
  EXPECT_GT(waitLeftMs, 3000);
  EXPECT_LE(waitLeftMs, 5000);
  ASSERT_TRUE(waiting.note.has_value());
  EXPECT_TRUE(waiting.note->startsWith(kRealCheckCrashNote)) << waiting.note->toStdString();
  EXPECT_EQ(droppedIncidents(), 1) << incidents.join(u' ').toStdString();

  ASSERT_TRUE(waitForSnapshot([](const ConnectionSnapshot& s) { return s.phase == ConnectionLayerPhase::on; }, 60000));
  // Checked along with the comparison below, since a pid of 0, meaning no kernel, would also
  // differ from the second one.
  EXPECT_GT(quickHost.kernelPid(), 0);
  EXPECT_NE(quickHost.kernelPid(), secondPid);
  EXPECT_FALSE(last().reconnectWait.has_value());
}

}  // namespace
