// The connection check against real peers on loopback: the direct physical
// probe and the HTTP transport against local pages, and the candidate probe
// through the real latency service and the stand-in kernel with a microsocks
// node. The platform's other answers come from the fake.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <memory>

#include "base/async/clock.h"
#include "channels/messenger.h"
#include "core/config/target_kernel_config_builder.h"
#include "core/net/io_http_transport.h"
#include "core/runtime/default_connection_checker.h"
#include "core/runtime/default_latency_service.h"
#include "core/runtime/latency_memory.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "platform/desktop/direct_physical_probe.h"
#include "platform/desktop/json_file_preferences.h"
#include "platform/windows/windows_quick_control.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_connection_host.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/net/loopback_peers.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/test_paths.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// The fake platform with the real probe of the computer's own network.
class DirectProbePlatform final : public FakeTunnelPlatform {
 public:
  // The base and the probe share one clock, so scripted answers and real time limits run on the
  // same time.
  explicit DirectProbePlatform(Clock& clock) : FakeTunnelPlatform(&clock), m_probe(clock) {}

  QCoro::Task<std::optional<PhysicalProbeResult>> physicalProbe(PhysicalProbeRequest request,
                                                                CancelToken cancel) override {
    return m_probe.run(std::move(request), std::move(cancel));
  }

 private:
  DirectPhysicalProbe m_probe;
};

// Sends the stand-in kernel's URL tests to a loopback page while it lives.
class KernelTestPage final {
 public:
  // The settings go through the environment, which a child process inherits when it starts, so
  // this object must exist before the kernel is launched.
  explicit KernelTestPage(quint16 port) {
    qputenv("STANDIN_CORE_URLTEST_URL", QStringLiteral("http://127.0.0.1:%1/generate_204").arg(port).toUtf8());
    // Long enough for a loaded machine: the live line must never time out; the dead one waits it out.
    qputenv("STANDIN_CORE_URLTEST_TIMEOUT_MS", "6000");
  }
  // Removes the variables so that later tests in the same process do not send their kernels to a
  // page that is gone. Values set before the constructor ran are not restored.
  ~KernelTestPage() {
    qunsetenv("STANDIN_CORE_URLTEST_URL");
    qunsetenv("STANDIN_CORE_URLTEST_TIMEOUT_MS");
  }
};

// The name doubles as the line's tag, so it must match a tag in the check context and in the
// prepared config.
nlohmann::ordered_json socksNode(const std::string& name, quint16 port) {
  return nlohmann::ordered_json{{"name", name}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", port}};
}

// Two platforms are at work: checkPlatform answers the checker, with a real physical probe, while
// windowsPlatform runs the kernel for the latency service. The members are built in the order they
// are declared, and several hold references to earlier ones, so moving a declaration can break
// construction or teardown.
class ConnectionCheckRealPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    // The preferences file is opened in this directory later, in realLatency.
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("support"))));
    checkPlatform.caps = TunnelCapabilities::windows();
    // Reports a working wired network, so the local network row is decided by the probe and not
    // cut short as net.none.
    checkPlatform.script.currentNetwork.setFallback(NetworkSnapshot{NetworkKind::ethernet, false, false, std::nullopt});
    // The scripted answer for a URL test over an existing connection; no kernel is started for it.
    checkPlatform.script.connectedUrlTestOne.setFallback(42);
  }

  void TearDown() override {
    // The order matters: the service goes first so that it starts nothing new, then the work it
    // has already posted runs, and only then are the kernel's files awaited. In tests that never
    // called realLatency the reset does nothing.
    latencyService.reset();
    drainPostedWork();
    EXPECT_TRUE(spinUntil([&] { return kernelFiles().isEmpty(); }, 10000)) << "a kernel run was left behind";
  }

  // Looks in the same cache directory that is handed to windowsPlatform. A directory that was
  // never created lists as empty, so tests without a kernel run pass the teardown check.
  QStringList kernelFiles() const {
    return QDir(root.filePath(QStringLiteral("cache"))).entryList({QStringLiteral("urltest-*")}, QDir::Files);
  }

  ConnectionCheckEndpoints endpoints(quint16 overseasPort, quint16 domesticPort) const {
    ConnectionCheckEndpoints e;
    e.captivePage = QUrl(captive.origin() + QStringLiteral("/hotspot-detect.html"));
    e.domesticPage = QUrl(QStringLiteral("https://127.0.0.1:%1/hotspot-detect.html").arg(domesticPort));
    e.overseasPage = QUrl(QStringLiteral("https://127.0.0.1:%1/generate_204").arg(overseasPort));
    e.resolvers = {TcpTarget{QStringLiteral("127.0.0.1"), resolver.port()}};
    return e;
  }

  // The subscription is made to look freshly refreshed, so neither its age nor stale figures are a
  // reason to fetch the invented panel address.
  ConnectionCheckContext context(ConnectionLayerPhase phase) const {
    ConnectionCheckContext c;
    c.connection.phase = phase;
    c.subscriptionFacts.subscriptionCount = 1;
    c.subscriptionFacts.connectableCount = 2;
    c.subscriptionFacts.subscriptionId = QStringLiteral("s");
    c.subscriptionFacts.url = QStringLiteral("https://panel.test/s");
    c.subscriptionFacts.userInfoFresh = true;
    c.subscriptionFacts.lastRefreshedAt = timeFromEpochMs(clock.wallMs());
    // "live" and "dead" are the tags that realLatency gives its two outbounds; a different
    // spelling here would leave the target without a measurement.
    c.lineFacts.targetTag = QStringLiteral("live");
    c.lineFacts.targetName = QStringLiteral("东京 01");
    c.lineFacts.targetSubscriptionId = QStringLiteral("s");
    c.lineFacts.nodes = {CheckNode{QStringLiteral("live"), QStringLiteral("东京 01"), QStringLiteral("s"), QStringLiteral("JP")},
                         CheckNode{QStringLiteral("dead"), QStringLiteral("香港 01"), QStringLiteral("s"), QStringLiteral("HK")}};
    return c;
  }

  // The final report of one check, run to its end on the real clock.
  ConnectionCheckReport check(ConnectionCheckContext c, ConnectionCheckEndpoints e, LatencyService& latency) {
    // A new checker for each call, so one test can run several checks in a row and change the
    // servers' answers in between. It is declared first and therefore destroyed last, after the
    // stream and the subscription.
    DefaultConnectionChecker checker(checkPlatform, transport, latency, calibrator, log, clock, std::move(e));
    std::optional<ConnectionCheckReport> final;
    CheckReportStream stream = checker.run(std::move(c), CancelToken());
    // Held in a named local so that listening lasts for the whole wait. It is destroyed before the
    // variable that its callback writes to.
    const Subscription listening = stream->subscribe([&](const ConnectionCheckReport& r) {
      // Reports come in while rows are still being worked out; those are marked pending and
      // skipped.
      if (!r.pending) final = r;
    });
    EXPECT_TRUE(spinUntil([&] { return final.has_value(); }, 60000)) << "the check did not end";
    // After a timeout the failure is already recorded, and an empty report lets the caller's
    // expectations fail normally instead of reading a missing value.
    return final.value_or(ConnectionCheckReport{});
  }

  // The real latency service over the Windows platform's pre-connect URL test.
  DefaultLatencyService& realLatency(quint16 socksPort) {
    // Both lines are SOCKS nodes on loopback: "live" leads to the running proxy, "dead" to a port
    // that never answers, so one run holds both a success and a timeout.
    const nlohmann::ordered_json outbounds =
        nlohmann::ordered_json::array({socksNode("live", socksPort), socksNode("dead", deadPort.port())});
    KernelConfigOptions options;
    options.outboundsJson = QString::fromStdString(outbounds.dump());
    options.tags = {QStringLiteral("live"), QStringLiteral("dead")};
    PreparedConfig prepared;
    prepared.configJson = TargetKernelConfigBuilder().buildUtf8(options, std::nullopt, KernelConfigPurpose::urlTest,
                                                               KernelConfigTarget::windowsTun);
    prepared.outboundsJson = options.outboundsJson;
    prepared.tags = QSet<QString>(options.tags.cbegin(), options.tags.cend());
    // The fake host must offer the same tags and outbounds as the prepared config, since the
    // service gets its view of the lines from the host and its kernel input from prepareUrlTest.
    host.tags = prepared.tags;
    host.outbounds = prepared.outboundsJson;
    host.script.prepareUrlTest.setFallback(prepared);
    preferences = JsonFilePreferences::open(root.filePath(QStringLiteral("support/prefs.json")), log);
    keyValues = std::make_unique<SharedPreferencesKeyValueStore>(preferences, log);
    // Holds a reference to the key-value store, which in turn uses the preferences, so the three
    // are created in this order.
    memory = std::make_unique<LatencyMemory>(*keyValues);
    latencyService = std::make_unique<DefaultLatencyService>(calibrator, host, connection, log, *memory, clock,
                                                             *windowsPlatform, RetestOnePorts{});
    return *latencyService;
  }

  // Comes first because the platforms and the transport below take it by reference while they are
  // constructed.
  QtClock clock;
  QTemporaryDir root;
  FakeDiagnosticLog log;
  FakeClockCalibrator calibrator;
  DirectProbePlatform checkPlatform{clock};
  // The pages use certificates from the test authority, which a default client would refuse, so
  // the factory supplies clients that trust it.
  IoHttpTransport transport{clock, [] {
                              return std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration());
                            }};
  // Read again by the server's callback for each request, so assigning a new reply changes the
  // next check without restarting the server. It is declared before the server that reads it.
  QByteArray captiveReply = TestHttpServer::response(200, {{"Content-Type", "text/html"}}, "<HTML>Success</HTML>");
  TestHttpServer captive{[this](const TestHttpRequest&) { return TestHttpReply{captiveReply}; }};
  SilentTcpServer resolver;
  int overseasStatus = 204;
  TestHttpServer overseas{[this](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(overseasStatus)}; },
                          sharedTestAuthority().issue({QStringLiteral("127.0.0.1")})};
  // Sends only a response head, which suits the HEAD requests the check makes.
  TestHttpServer domestic{[](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::head(200)}; },
                          sharedTestAuthority().issue({QStringLiteral("127.0.0.1")})};
  SilentTcpServer silentOverseas;
  SilentTcpServer silentDomestic;

  Messenger messenger;
  FakeHost fakeHost{messenger, &clock};
  WindowsQuickControl quick{clock};
  // The executable in the test directory takes the place of the kernel, and the three application
  // directories lie inside the temporary root, so a run leaves nothing elsewhere.
  std::unique_ptr<WindowsTunnelPlatform> windowsPlatform = std::make_unique<WindowsTunnelPlatform>(
      messenger.module(), clock, quick,
      WindowsPaths{root.path(), (vantor::test::testBinDir() + QStringLiteral("/vantor-core")),
                   AppDirectories{root.filePath("support"), root.filePath("logs"), root.filePath("cache")}});
  SilentTcpServer deadPort;  // a node whose proxy never answers
  LoopbackHttpServer kernelTarget;
  // Needs the port of the page declared just above, so the two must keep this order.
  KernelTestPage kernelPage{kernelTarget.port()};
  FakeConnectionHost host;
  FakeConnectionService connection;
  // Destruction runs in reverse, so the memory goes before the store it refers to, and the store
  // before the preferences.
  std::shared_ptr<JsonFilePreferences> preferences;
  std::unique_ptr<SharedPreferencesKeyValueStore> keyValues;
  std::unique_ptr<LatencyMemory> memory;
  std::unique_ptr<DefaultLatencyService> latencyService;
};

}  // namespace

TEST_F(ConnectionCheckRealPeers, LocalNetworkFromTheCaptivePage) {
  FakeLatencyService latency;
  const ConnectionCheckReport ok = check(context(ConnectionLayerPhase::off), endpoints(overseas.port(), domestic.port()), latency);
  EXPECT_EQ(ok.localNetwork.code, QStringLiteral("net.ok"));
  // Asserted and not merely expected, because back() on an empty list is undefined.
  ASSERT_FALSE(captive.requests().isEmpty());
  EXPECT_EQ(captive.requests().back().target, QByteArray("/hotspot-detect.html"));

  // The redirect leads to another host, which is the mark of a login page. The line row is then
  // skipped, since a line cannot be judged while the network itself is blocked.
  captiveReply = TestHttpServer::response(302, {{"Location", "http://login.portal.test/welcome"}});
  const ConnectionCheckReport portal =
      check(context(ConnectionLayerPhase::off), endpoints(overseas.port(), domestic.port()), latency);
  EXPECT_EQ(portal.localNetwork.code, QStringLiteral("net.portal"));
  EXPECT_EQ(portal.currentNode.code, QStringLiteral("line.skipNet"));
}

TEST_F(ConnectionCheckRealPeers, ProxyRowFromTheReachabilityRequests) {
  FakeLatencyService latency;
  const ConnectionCheckReport ok = check(context(ConnectionLayerPhase::on), endpoints(overseas.port(), domestic.port()), latency);
  EXPECT_EQ(ok.proxy.code, QStringLiteral("proxy.ok"));
  // The connected phase makes the checker request both pages; the recorded requests show that it
  // asks for headers only and tells caches not to answer.
  ASSERT_FALSE(domestic.requests().isEmpty());
  EXPECT_EQ(domestic.requests().back().method, QByteArray("HEAD"));
  EXPECT_EQ(overseas.requests().back().header("Cache-Control"), QByteArray("no-cache"));

  // Only the overseas page starts to fail while the domestic one still answers 200, so the row
  // must blame the overseas side alone.
  overseasStatus = 503;
  const ConnectionCheckReport overseasDown =
      check(context(ConnectionLayerPhase::on), endpoints(overseas.port(), domestic.port()), latency);
  EXPECT_EQ(overseasDown.proxy.code, QStringLiteral("proxy.overseasDown"));

  // Both ports stay silent, so the requests run into their own time limits and the row is a
  // timeout and not a plain failure.
  const ConnectionCheckReport silent =
      check(context(ConnectionLayerPhase::on), endpoints(silentOverseas.port(), silentDomestic.port()), latency);
  EXPECT_EQ(silent.proxy.code, QStringLiteral("proxy.timeout"));
}

TEST_F(ConnectionCheckRealPeers, CandidateLinesThroughTheKernel) {
  // Must stay alive until the check has ended, because the "live" line sends its traffic through
  // this process.
  MicrosocksProcess socks;
  ASSERT_TRUE(socks.isReady()) << "microsocks did not start";
  DefaultLatencyService& latency = realLatency(socks.port());
  // With the layer off the lines are measured before any connection, which is the path that starts
  // the kernel.
  const ConnectionCheckReport report =
      check(context(ConnectionLayerPhase::off), endpoints(overseas.port(), domestic.port()), latency);
  EXPECT_EQ(report.currentNode.code, QStringLiteral("line.ok"));
  // The measured time differs from run to run, so only the shape of the text is fixed.
  EXPECT_TRUE(report.currentNode.detail.contains(QRegularExpression(QStringLiteral("^东京 01 · \\d+ ms$"))))
      << qPrintable(report.currentNode.detail);
  // Shows that both lines were tested in one run, so line.ok was reached although "dead" did not
  // answer.
  EXPECT_TRUE(log.contains(QStringLiteral("candidates=2 live:")));
}
