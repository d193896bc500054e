// The engine end to end without an interface: the Windows platform over the
// messenger with the quick-mode host stand-in, the real repository behind a
// loopback HTTPS panel, the real connection service, calibrator, scheduler and
// notification center, the latency service and the connection checker, and two
// loopback proxies as the subscriptions' nodes. Only the host program is played
// by a fake; the connection check's pages are on loopback too.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <memory>
#include <string>

#include "channels/bridge/notify.h"
#include "channels/bridge/tray.h"
#include "channels/bridge/vpn.h"
#include "base/async/clock.h"
#include "channels/messenger.h"
#include "core/config/bundle_asset_source.h"
#include "core/config/file_ruleset_installer.h"
#include "core/engine/default_vantor_engine.h"
#include "core/engine/engine_config_host.h"
#include "core/net/io_http_transport.h"
#include "core/runtime/default_clock_calibrator.h"
#include "core/runtime/default_connection_checker.h"
#include "core/runtime/default_latency_service.h"
#include "core/storage/default_preferences_store.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "platform/desktop/channel_app_links.h"
#include "platform/desktop/channel_desktop_shell.h"
#include "platform/desktop/desktop_file_handoff.h"
#include "platform/desktop/desktop_local_notifier.h"
#include "platform/desktop/json_file_preferences.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/windows_quick_control.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/net/loopback_peers.h"
#include "support/net/quick_mode_host.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/run_task.h"
#include "support/scoped_xdg_folders.h"
#include "support/subscription/repository_rig.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// Wraps the awaitable PendingWrite in a task, the form runTask drives. The write is taken by
// value, so it lives in the coroutine's frame for as long as the wait lasts.
QCoro::Task<void> stored(PendingWrite write) { co_await write; }

// The first test compares failureText with this text exactly, so a change of wording in the
// product has to be made here too.
const QString kHelperMissing =
    QStringLiteral("虚拟网卡模式需要的后台服务还没装。请重新运行一次岫珀安装程序，或改用快速模式。");

// A client configuration whose one node is the HTTP proxy on the port.
QString proxyList(const QString& name, quint16 port) {
  // The first arg fills %1 and the second fills %2, so a name must not itself contain a marker
  // such as %2. The name goes into the YAML unquoted, so it must not hold a comma or a brace
  // either. Port 8080 gives "port: 8080}" at the end of the one node line.
  return QStringLiteral("proxies:\n  - {name: %1, type: http, server: 127.0.0.1, port: %2}\n").arg(name).arg(port);
}

// One run of the application module: its platform objects and its engine.
struct ModuleRun {
  // Members are destroyed in reverse order, and this order relies on it: the engine holds
  // references to the preferences, notifier, rulesets and bundle objects, so those stand above it
  // and outlive it.
  WindowsPlatform bundle;
  std::shared_ptr<JsonFilePreferences> preferenceFile;
  std::unique_ptr<SharedPreferencesKeyValueStore> keyValues;
  std::unique_ptr<DefaultPreferencesStore> preferences;
  std::unique_ptr<DesktopLocalNotifier> notifier;
  std::unique_ptr<FileRulesetInstaller> rulesets;
  std::unique_ptr<DefaultVantorEngine> engine;
  // Holds each state delivered since startModule subscribed, oldest first. Tests may remember its
  // size and later look only at what was added after that.
  QList<EngineState> states;
  // Declared last so that it is destroyed first, while the engine it listens to and the list it
  // appends to still exist.
  Subscription listener;

  // Needs at least one recorded state. waitFor checks for an empty list before it calls this.
  const EngineState& last() const { return states.back(); }
};

// Holds what outlasts a single run of the module: the folder, the messenger and fake host, the
// servers and the repository rig. A test can therefore destroy one ModuleRun and start another
// against the same data. The order of members matters, as later ones are built from earlier ones:
// host from messenger and clock, quickHost from host, rig from dir.
class EngineHeadless : public ::testing::Test {
 protected:
  ScopedXdgFolders folders;
  QTemporaryDir dir;
  QtClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  QuickModeHost quickHost{host};
  RepositoryRig rig{dir.path()};
  // Each subscription's node gets its own proxy, so the proxy that saw a request tells which node
  // carried it.
  ConnectProxyServer proxyA;
  ConnectProxyServer proxyB;
  // Content-Length must match the body: "hello," is 6 bytes, the space makes 7 and "vantor!" makes
  // 14. Change both together.
  LoopbackHttpServer site{"HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\nhello, vantor!"};
  SntpResponder ntp{0.0};
  TestHttpServer dated{[](const TestHttpRequest&) {
                         // The C locale keeps day and month names in English on every machine, as
                         // an HTTP date requires. The time is taken in UTC because the quoted GMT
                         // is only literal text, and it is taken anew for each request.
                         const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc(),
                                                                    QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
                         return TestHttpReply{TestHttpServer::response(200, {{"Date", date.toLatin1()}})};
                       },
                       sharedTestAuthority().issue({QStringLiteral("127.0.0.1")})};
  // The HTTPS servers here use certificates issued by the shared test authority, so each client
  // the transport makes must be configured to trust it, or their handshakes would be refused.
  IoHttpTransport transport{clock, [] {
                              return std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration());
                            }};
  // Filled by the quickEndpoint callback in startModule and kept across module runs, so the log
  // checks also cover secrets issued by a run that is already gone.
  QStringList secrets;  // every controller secret the module issued
  // The connection check's pages: the captive page, its HTTPS twin and the overseas 204.
  TestHttpServer captivePage{[](const TestHttpRequest&) {
    return TestHttpReply{TestHttpServer::response(200, {}, "<HTML><BODY>Success</BODY></HTML>")};
  }};
  TestHttpServer domesticPage{[](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::head(200)}; },
                              sharedTestAuthority().issue({QStringLiteral("127.0.0.1")})};
  TestHttpServer overseasPage{[](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(204)}; },
                              sharedTestAuthority().issue({QStringLiteral("127.0.0.1")})};
  SilentTcpServer resolver;
  LoopbackHttpServer urlTestPage;  // where the kernel's URL tests go, through the nodes

  // Called when the engine builds its connection checker. Each address is made from a fixture
  // server's own origin or port, so these pages and the single resolver are reached on loopback.
  ConnectionCheckEndpoints checkEndpoints() const {
    ConnectionCheckEndpoints e;
    e.captivePage = QUrl(captivePage.origin() + QStringLiteral("/hotspot-detect.html"));
    e.domesticPage = QUrl(domesticPage.origin() + QStringLiteral("/hotspot-detect.html"));
    e.overseasPage = QUrl(overseasPage.origin() + QStringLiteral("/generate_204"));
    e.resolvers = {TcpTarget{QStringLiteral("127.0.0.1"), resolver.port()}};
    return e;
  }

  EngineHeadless() {
    // The environment belongs to the whole process, so both variables are set before a test body
    // can start a module and are removed again in TearDown.
    qputenv("STANDIN_CORE_URLTEST_URL", QStringLiteral("http://127.0.0.1:%1/generate_204").arg(urlTestPage.port()).toUtf8());
    // A loaded machine must not turn a live node's slow answer into a failed test.
    qputenv("STANDIN_CORE_URLTEST_TIMEOUT_MS", "20000");
    // Default answers for the tray calls, set before any module exists. A test that needs more
    // from the host, such as a downloads folder, adds its own before it calls startModule.
    host.setFallback(bridge::tray::kChannel, bridge::tray::kAutoStartGet, [](const Value&) { return FakeHost::Answer::value(false); });
    host.setFallback(bridge::tray::kChannel, bridge::tray::kCloseBehavior, [](const Value&) { return FakeHost::Answer::null(); });
    host.setFallback(bridge::tray::kChannel, bridge::tray::kModel, [](const Value&) { return FakeHost::Answer::null(); });
    host.setFallback(bridge::tray::kChannel, bridge::tray::kTakeLaunchUrl, [](const Value&) { return FakeHost::Answer::null(); });
    // Every TUN start is refused with this error, which lets the first test see the failed phase
    // with kHelperMissing as its text. Quick mode does not depend on this answer.
    host.setFallback(bridge::vpn::kChannel, bridge::vpn::kStart, [](const Value&) {
      return FakeHost::Answer::error("helper_not_installed", "helper service missing");
    });
  }

  // Builds one module in order of dependency, subscribes to its states and returns once the start
  // task has finished. A second call with the same fixture acts as a restart of the client, since
  // the preferences, rulesets and stored state stay in dir. The earlier run must be destroyed
  // first.
  std::unique_ptr<ModuleRun> startModule() {
    auto run = std::make_unique<ModuleRun>();
    run->bundle = WindowsPlatform::create(messenger.module(), clock);
    DiagnosticLog& log = rig.log();
    run->preferenceFile = JsonFilePreferences::open(dir.filePath(QStringLiteral("preferences.json")), log);
    run->keyValues = std::make_unique<SharedPreferencesKeyValueStore>(run->preferenceFile, log);
    run->preferences = std::make_unique<DefaultPreferencesStore>(*run->keyValues);
    run->notifier = std::make_unique<DesktopLocalNotifier>(MethodChannel(messenger.module(), bridge::notify::kChannel));
    run->rulesets = std::make_unique<FileRulesetInstaller>(
        assets, dir.filePath(QStringLiteral("support/rulesets")), log);
    // A shared pointer is copied here so the quickEndpoint callback can keep the control alive by
    // itself. The two references below are borrowed from run, which outlives the engine that uses
    // them.
    std::shared_ptr<WindowsQuickControl> control = run->bundle.quickControl;
    WindowsTunnelPlatform& platform = *run->bundle.tunnel;
    KeyValueStore& keyValues = *run->keyValues;
    run->engine = std::make_unique<DefaultVantorEngine>(
        EngineServices{
            .appInfo = AppInfo{QStringLiteral("1.2.0"), QStringLiteral("14"), {}, QStringLiteral("windows")},
            .links = *run->bundle.appLinks,
            .fetcher = rig.fetcher(),
            .handoff = *run->bundle.fileHandoff,
            .transport = transport,
            .keyValues = keyValues,
            .log = log,
            .clock = clock,
            .notifier = *run->notifier,
            .preferences = *run->preferences,
            .rulesets = *run->rulesets,
            .shell = *run->bundle.desktopShell,
            .stateStore = rig.store(),
            .repository = rig.repository(),
            .platform = platform,
            .quickEndpoint =
                [this, control] {
                  // The secret is noted before the endpoint is handed over, so no secret can be in
                  // use without expectNoSecretLogged knowing to search for it.
                  const ControlEndpoint endpoint = control->issue();
                  secrets << endpoint.secret;
                  return endpoint;
                },
        },
        EngineParts{
            .calibrator =
                [this, &platform, &keyValues, &log] {
                  // Points the calibrator at the fixture's own time sources: the SNTP responder by
                  // host and port, and the HTTPS server whose replies carry a Date header.
                  const DefaultClockCalibrator::Sources sources{QStringLiteral("127.0.0.1:%1").arg(ntp.port()), 3s,
                                                                {QUrl(dated.origin() + QStringLiteral("/"))}};
                  return std::make_unique<DefaultClockCalibrator>(platform, transport, keyValues, clock, log, sources);
                },
            .latency = [](LatencyServiceInputs in) -> std::unique_ptr<LatencyService> {
              return std::make_unique<DefaultLatencyService>(in.calibrator, in.host, in.connection, in.log, in.memory,
                                                             in.clock, in.platform, std::move(in.ports));
            },
            .checker = [this](ConnectionCheckerInputs in) -> std::unique_ptr<ConnectionChecker> {
              // The endpoints are passed in here, so this is the place where the check is steered
              // to the fixture's pages.
              return std::make_unique<DefaultConnectionChecker>(in.platform, in.transport, in.latency, in.calibrator,
                                                                in.log, in.clock, checkEndpoints());
            },
        });
    // The listener captures the plain address of the ModuleRun. A reference to the local run would
    // dangle after the return, while the object itself stays where it is when its unique_ptr is
    // moved.
    ModuleRun* raw = run.get();
    // Subscribing comes before start, so states published during start-up are recorded as well.
    run->listener = run->engine->states().subscribe([raw](const EngineState& s) { raw->states.append(s); });
    runTask(run->engine->start(), 30000);
    return run;
  }

  // The connection status of every tray model the host received, repeats removed.
  QStringList trayStatuses() const {
    // Only neighbouring repeats are dropped. The models stopped, stopped, starting, running,
    // running give stopped, starting, running, and a later stopped is added again. Callers can
    // thus check the order of changes without depending on how many models were sent.
    QStringList out;
    for (const Value& model : host.argumentsOf(bridge::tray::kChannel, bridge::tray::kModel)) {
      const Value* status = model.find("connStatus");
      const std::string* text = status ? status->asString() : nullptr;
      // A model without a connStatus string shows up as "?", which makes a comparison fail visibly
      // instead of hiding the model.
      const QString word = text ? QString::fromStdString(*text) : QStringLiteral("?");
      if (out.isEmpty() || out.back() != word) out << word;
    }
    return out;
  }

  // The kernel's routing mode, asked of its controller with the secret in its configuration.
  QString kernelMode() {
    // The configuration is read afresh on each call because a restarted kernel may have another
    // port and secret. An absent file, unfinished JSON or a missing controller gives an empty
    // string, which callers that poll treat as not there yet.
    QFile file(quickHost.configPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const nlohmann::json doc = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("external_controller")) return {};
    const std::string controller = doc["external_controller"].get<std::string>();
    const auto port = static_cast<quint16>(std::stoi(controller.substr(controller.rfind(':') + 1)));
    const QByteArray reply = exchangeOverLoopback(
        port,
        "GET /configs HTTP/1.1\r\nHost: x\r\nauthorization: Bearer " +
            QByteArray::fromStdString(doc["secret"].get<std::string>()) + "\r\n\r\n",
        "}");
    // The body starts after the four bytes of the blank line. An empty reply gives -1 here, the
    // text from offset 3 is then empty too, and the parse that does not throw leads to an empty
    // mode.
    const qsizetype body = reply.indexOf("\r\n\r\n");
    const nlohmann::json configs = nlohmann::json::parse(reply.mid(body + 4).toStdString(), nullptr, false);
    return configs.is_object() && configs.contains("mode") ? QString::fromStdString(configs["mode"].get<std::string>())
                                                           : QString();
  }

  // Asks the kernel until it reports the mode (each question is a round trip
  // that also lets the module run), for at most `limitMs`.
  bool kernelReaches(const QString& mode, int limitMs = 20000) {
    // The limit is checked only between questions, so one slow exchange can run past it. An empty
    // or different mode just leads to the next question.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < limitMs) {
      if (kernelMode() == mode) return true;
    }
    return false;
  }

  // app.log with the file it rotated to at the last connect before it.
  QString allLogText() {
    // The older file is put in front so the joined text keeps the order of events. Only one
    // rotated file is read, so lines from before that are out of reach.
    const QString current = rig.logText();
    QFile older(dir.filePath(QStringLiteral("logs/app.log.1")));
    if (!older.open(QIODevice::ReadOnly)) return current;
    return QString::fromUtf8(older.readAll()) + current;
  }

  // The condition is tried on the newest state alone. It holds at once if that state already
  // matches, and a state that has been replaced does not count; run.states has those.
  static bool waitFor(ModuleRun& run, const std::function<bool(const EngineState&)>& wanted, int limitMs = 60000) {
    return spinUntil([&] { return !run.states.isEmpty() && wanted(run.last()); }, limitMs);
  }

  void expectNoSecretLogged() {
    const QString logText = allLogText();
    // Without this an unreadable or empty log would pass the searches below while proving nothing.
    EXPECT_FALSE(logText.isEmpty());
    for (const QString& secret : secrets) EXPECT_FALSE(logText.contains(secret)) << "a controller secret was logged";
    EXPECT_FALSE(logText.contains(QStringLiteral("T0ken"))) << "a subscription token was logged";
  }

  // Runs after the test body, so the module it held is already destroyed, while the fixture's
  // members still exist. A test must leave the tunnel down, as a kernel still running fails the
  // last check.
  void TearDown() override {
    qunsetenv("STANDIN_CORE_URLTEST_URL");
    qunsetenv("STANDIN_CORE_URLTEST_TIMEOUT_MS");
    expectNoSecretLogged();
    EXPECT_EQ(quickHost.kernelPid(), 0);
  }

  // Lent to the ruleset installer of each module. It is among the first members to be destroyed,
  // which is fine because a ModuleRun is local to the test body and ends earlier.
  BundleAssetSource assets;
};

// One continuous story in which each step needs the one before: the mode set in the first run is
// what the second must restore, and the adopted kernel is what the reconnect must replace.
TEST_F(EngineHeadless, ConnectsSwitchesModeAdoptsAfterARestartAndFallsBackFromTun) {
  ASSERT_TRUE(dir.isValid());
  rig.serve(QStringLiteral("a"), proxyList(QStringLiteral("节点A"), proxyA.port()));
  rig.serve(QStringLiteral("b"), proxyList(QStringLiteral("节点B"), proxyB.port()));

  std::unique_ptr<ModuleRun> first = startModule();
  DefaultVantorEngine& engine = *first->engine;
  EXPECT_TRUE(rig.logText().contains(QStringLiteral("[INFO] engine: start: linux 1.2.0 kernel ")));

  // Two subscriptions through the repository, the first one's node selected.
  for (const char* path : {"a", "b"}) {
    // The path serves both as the subscription's name and as the key of the list the rig serves.
    // Unlike the engine's own add in the next test, this refresh is awaited, so the nodes are
    // there when the loop ends.
    const QString id = rig.repository().add(QString::fromLatin1(path), rig.link(QString::fromLatin1(path))).value;
    ASSERT_TRUE(runTask(rig.repository().refresh(id), 30000)) << path << rig.logText().toStdString();
  }
  ASSERT_EQ(engine.state().subscriptions.size(), 2);
  ASSERT_EQ(engine.state().subscriptions.at(0).nodes.size(), 1);
  const QString tagA = engine.state().subscriptions.at(0).nodes.at(0).tag;
  runTask(stored(rig.repository().select(tagA)));
  EXPECT_EQ(engine.state().selectedTag, tagA);
  // The test has not chosen a method up to here, so this confirms that quick mode is the default
  // the connect below relies on.
  EXPECT_EQ(engine.state().prefs.tunnelMethod, TunnelMethod::quick);

  // Connect in quick mode; the tray follows.
  runTask(engine.setConnection(true), 90000);
  ASSERT_TRUE(waitFor(*first, [](const EngineState& s) { return s.phase == DisplayPhase::connected; }))
      << (first->last().failureText ? first->last().failureText->toStdString() : "");
  // The host may receive the tray model after the engine has published its state, so the last word
  // is awaited before the whole sequence is compared.
  ASSERT_TRUE(spinUntil([&] { return trayStatuses().endsWith(QStringLiteral("running")); }));
  EXPECT_EQ(trayStatuses(), (QStringList{"stopped", "starting", "running"}));
  const qint64 firstKernel = quickHost.kernelPid();
  ASSERT_GT(firstKernel, 0);

  // A request through the kernel's port leaves through the selected node's proxy.
  const std::optional<int> port = engine.localProxyPort();
  ASSERT_TRUE(port.has_value());
  // Used twice: as the address in the request and as the value the proxy must have recorded.
  const QByteArray target = QByteArrayLiteral("127.0.0.1:") + QByteArray::number(site.port());
  // The full URL in the request line is the form an HTTP client uses towards a proxy, which is
  // what the kernel's port acts as here.
  const QByteArray answer =
      exchangeOverLoopback(static_cast<quint16>(*port), "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target +
                                                            "\r\n\r\n",
                           "hello, vantor!");
  EXPECT_TRUE(answer.contains("hello, vantor!")) << answer.toStdString();
  EXPECT_EQ(site.requests(), 1);
  // Equality with a one-item list shows that the proxy was asked for this target once and for
  // nothing else.
  EXPECT_EQ(proxyA.targets(), QList<QByteArray>{target});
  EXPECT_EQ(proxyB.tunnels(), 0);

  // The routing mode reaches the running kernel.
  engine.setRoutingMode(RoutingMode::global);
  // The published mode is the one the connection layer applied.
  EXPECT_EQ(first->last().prefs.routingMode, RoutingMode::global);
  // The engine's own state changed within the call, but the kernel learns of it later, so it is
  // asked repeatedly.
  EXPECT_TRUE(kernelReaches(QStringLiteral("global")));

  // The module goes away with the tunnel up; the next one adopts the tunnel,
  // cannot push the mode with a controller it never issued, and reconnects
  // with the mode in the configuration.
  expectNoSecretLogged();
  // The engine refers to the rig's repository and store, so it has to go before reopen. Only then
  // may the next module be built on them.
  first.reset();
  rig.reopen();
  std::unique_ptr<ModuleRun> second = startModule();
  DefaultVantorEngine& again = *second->engine;
  EXPECT_TRUE(allLogText().contains(QStringLiteral("tunnel up (system)")));
  // Nothing in the second run sets the mode, so it must come from what the first run left in dir.
  EXPECT_EQ(again.state().prefs.routingMode, RoutingMode::global);
  // The connected phase alone would already be true for the adopted tunnel. A process id that is
  // neither 0 nor the first one shows that the kernel was really replaced.
  ASSERT_TRUE(spinUntil(
      [&] {
        return quickHost.kernelPid() > 0 && quickHost.kernelPid() != firstKernel &&
               again.state().phase == DisplayPhase::connected;
      },
      60000));
  EXPECT_EQ(kernelMode(), QStringLiteral("global"));
  EXPECT_TRUE(allLogText().contains(QStringLiteral(
      "notice: kernel mode push (global) failed three times (快速模式没在运行); reconnecting with it in the config")));

  // TUN without the helper service: the quick tunnel goes down and the start fails.
  runTask(again.setTunnelMethod(TunnelMethod::tun), 90000);
  ASSERT_TRUE(waitFor(*second, [](const EngineState& s) { return s.phase == DisplayPhase::failed; }));
  EXPECT_EQ(second->last().failureText, kHelperMissing);
  // The chosen method stays TUN after the failure; it does not slip back to quick.
  EXPECT_EQ(second->last().prefs.tunnelMethod, TunnelMethod::tun);
  EXPECT_EQ(quickHost.kernelPid(), 0);
  EXPECT_GE(host.callCount(bridge::vpn::kChannel, bridge::vpn::kStart), 1u);

  runTask(again.setConnection(false), 30000);
  EXPECT_EQ(again.state().phase, DisplayPhase::disconnected);
  ASSERT_TRUE(spinUntil([&] { return trayStatuses().endsWith(QStringLiteral("stopped")); }));
}

TEST_F(EngineHeadless, RulesReachTheRunningKernelRemovalMovesToTheOtherSubscriptionDiagnosticsReachDownloads) {
  ASSERT_TRUE(dir.isValid());
  QTemporaryDir downloads;
  ASSERT_TRUE(downloads.isValid());
  // The callback reads downloads by reference. The folder is declared before the module, so it is
  // still there whenever the module asks.
  host.setFallback(bridge::tray::kChannel, bridge::tray::kDownloadsDirectory,
                   [&](const Value&) { return FakeHost::Answer::value(downloads.path().toStdString()); });
  host.setFallback(bridge::tray::kChannel, bridge::tray::kRevealFile, [](const Value&) { return FakeHost::Answer::value(true); });
  rig.serve(QStringLiteral("a"), proxyList(QStringLiteral("节点A"), proxyA.port()));
  rig.serve(QStringLiteral("b"), proxyList(QStringLiteral("节点B"), proxyB.port()));

  std::unique_ptr<ModuleRun> run = startModule();
  DefaultVantorEngine& engine = *run->engine;
  engine.setRuleSource(UserRuleSource::custom);

  // Both subscriptions through the engine: each add starts its first refresh.
  const QString idA = engine.addSubscription(QStringLiteral("a"), rig.link(QStringLiteral("a")));
  const QString idB = engine.addSubscription(QStringLiteral("b"), rig.link(QStringLiteral("b")));
  // Adding returns an id at once while the refresh goes on, so the nodes have to be awaited before
  // their tags can be read.
  ASSERT_TRUE(waitFor(*run, [](const EngineState& s) {
    return s.subscriptions.size() == 2 && s.subscriptions.at(0).nodes.size() == 1 && s.subscriptions.at(1).nodes.size() == 1;
  })) << rig.logText().toStdString();
  const QString tagA = engine.state().subscriptions.at(0).nodes.at(0).tag;
  const QString tagB = engine.state().subscriptions.at(1).nodes.at(0).tag;
  runTask(engine.selectNode(tagA), 30000);
  ASSERT_EQ(engine.state().selectedTag, tagA);
  // Choosing a node by hand switches automatic selection off. The removal further down is expected
  // to switch it on again.
  EXPECT_FALSE(engine.state().prefs.automaticSelection);

  runTask(engine.setConnection(true), 90000);
  ASSERT_TRUE(waitFor(*run, [](const EngineState& s) { return s.phase == DisplayPhase::connected; }))
      << (run->last().failureText ? run->last().failureText->toStdString() : "");
  const qint64 firstKernel = quickHost.kernelPid();
  ASSERT_GT(firstKernel, 0);

  // A rule while connected: shown at once, stored, and the kernel restarts with it.
  engine.upsertRule(UserRuleAction::direct, QStringLiteral("Example.com"), std::nullopt, UserRuleType::domainSuffix);
  ASSERT_EQ(engine.state().rules.size(), 1);
  // The domain was entered as "Example.com"; the kernel's rule must carry it in lower case.
  const QString ruleLine = QStringLiteral("DOMAIN-SUFFIX,example.com,DIRECT");
  // Gives an empty list while the file is missing or not yet whole JSON, so the wait below simply
  // tries again during a restart.
  const auto kernelRules = [&] {
    QFile file(quickHost.configPath());
    if (!file.open(QIODevice::ReadOnly)) return QStringList{};
    const nlohmann::json doc = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    QStringList rules;
    if (doc.is_object() && doc.contains("rules") && doc["rules"].is_array()) {
      for (const auto& rule : doc["rules"]) {
        if (rule.is_string()) rules << QString::fromStdString(rule.get<std::string>());
      }
    }
    return rules;
  };
  ASSERT_TRUE(spinUntil(
      [&] {
        // All four conditions are needed: the rule could be in the file before the new kernel
        // runs, and the new kernel could run before the engine reports the connection.
        return quickHost.kernelPid() > 0 && quickHost.kernelPid() != firstKernel && kernelRules().contains(ruleLine) &&
               engine.state().phase == DisplayPhase::connected;
      },
      60000))
      << kernelRules().join(u'\n').toStdString();
  {
    // The store runs its writes in order: once this one is done, the rule's is too.
    runTask(rig.store().update([](const PersistedState& state) { return state; }), 30000);
    // Another store on the same folder, as the next run opens it.
    EncryptedFileStateStore::Settings settings;
    // With no delays listed, no waits between key retries are configured for this store.
    settings.keyRetryDelays = {};
    // It uses the rig's keys, without which the stored state could not be decrypted, and accepts
    // every rule, so the comparison below sees exactly what was written.
    EncryptedFileStateStore reopened(QFileInfo(rig.fileStore().filePath()).absolutePath(), rig.keys(), rig.log(), clock,
                                     &EncryptedFileStateStore::randomId, [](const UserRule&) { return true; }, settings);
    const StateLoadResult loaded = runTask(reopened.load(), 30000);
    EXPECT_EQ(loaded.status, StateLoadStatus::ok);
    EXPECT_EQ(loaded.state.userRules, engine.state().rules);
  }

  // Removing the connected subscription: off, automatic selection back on, the other one's node selected.
  engine.removeSubscription(idA);
  ASSERT_EQ(engine.state().subscriptions.size(), 1);
  EXPECT_EQ(engine.state().subscriptions.at(0).id, idB);
  // The subscription leaves the list at once, but the disconnect and the new selection follow
  // later. Both are asked of the same state, so a moment when only one has happened does not pass.
  ASSERT_TRUE(waitFor(*run, [&](const EngineState& s) {
    return s.phase == DisplayPhase::disconnected && s.selectedTag == tagB;
  })) << rig.logText().toStdString();
  EXPECT_TRUE(engine.state().prefs.automaticSelection);
  EXPECT_TRUE(allLogText().contains(QStringLiteral("disconnect: begin (removingSubscription)")));
  ASSERT_TRUE(spinUntil([&] { return quickHost.kernelPid() == 0; }, 30000));

  // The diagnostics go to the Downloads folder the host named, without secrets.
  const FileHandoffResult handed = runTask(engine.exportDiagnostics(), 30000);
  // Any other kind of result gives a null pointer, and the assertion stops the test before it is
  // used.
  const auto* saved = std::get_if<FileHandoffSaved>(&handed);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->revealed);
  EXPECT_EQ(QFileInfo(saved->path).absolutePath(), QFileInfo(downloads.path()).absoluteFilePath());
  QFile exported(saved->path);
  ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(exported.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("\n系统：linux\n"))) << "the system it runs on";
  // Makes sure the loop below has something to search for.
  ASSERT_FALSE(secrets.isEmpty());
  for (const QString& secret : secrets) EXPECT_FALSE(text.contains(secret)) << "a controller secret was exported";
  EXPECT_FALSE(text.contains(QStringLiteral("T0ken"))) << "a subscription token was exported";
  EXPECT_TRUE(allLogText().contains(QStringLiteral("diagnostics handed off: saved + revealed")));
}

TEST_F(EngineHeadless, MeasuresBothNodesAndChecksTheConnectionWhileConnected) {
  ASSERT_TRUE(dir.isValid());
  rig.serve(QStringLiteral("a"), proxyList(QStringLiteral("节点A"), proxyA.port()));
  rig.serve(QStringLiteral("b"), proxyList(QStringLiteral("节点B"), proxyB.port()));
  std::unique_ptr<ModuleRun> run = startModule();
  DefaultVantorEngine& engine = *run->engine;
  const QString idA = engine.addSubscription(QStringLiteral("a"), rig.link(QStringLiteral("a")));
  engine.addSubscription(QStringLiteral("b"), rig.link(QStringLiteral("b")));
  ASSERT_TRUE(waitFor(*run, [](const EngineState& s) {
    return s.subscriptions.size() == 2 && s.subscriptions.at(0).nodes.size() == 1 && s.subscriptions.at(1).nodes.size() == 1;
  })) << rig.logText().toStdString();
  const QString tagA = engine.state().subscriptions.at(0).nodes.at(0).tag;
  const QString tagB = engine.state().subscriptions.at(1).nodes.at(0).tag;
  runTask(engine.selectNode(tagA), 30000);
  runTask(engine.setConnection(true), 90000);
  ASSERT_TRUE(waitFor(*run, [](const EngineState& s) { return s.phase == DisplayPhase::connected; }))
      << (run->last().failureText ? run->last().failureText->toStdString() : "");

  // A latency round through the running quick-mode kernel measures both proxies; the cards show it testing.
  const qsizetype statesBefore = run->states.size();
  runTask(engine.testLatency(idA), 90000);
  const bool shownTesting = std::any_of(run->states.cbegin() + statesBefore, run->states.cend(), [](const EngineState& s) {
    return !s.subscriptions.isEmpty() && s.subscriptions.at(0).testing;
  });
  EXPECT_TRUE(shownTesting);
  EXPECT_FALSE(run->last().subscriptions.at(0).testing);
  const LatencyView view = engine.latencyView();
  // A tag without a result reads as 0, so a value above 0 proves that the node was measured and
  // answered. The round was asked for with subscription A's id, yet B's node must have a result
  // too.
  EXPECT_GT(view.results.value(tagA), 0) << rig.logText().toStdString();
  EXPECT_GT(view.results.value(tagB), 0);
  // Log lines may still be queued, so they are flushed before the file is read.
  runTask(rig.log().flush(), 30000);
  QFile latencyLog(dir.filePath(QStringLiteral("logs/latency.log")));
  ASSERT_TRUE(latencyLog.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(latencyLog.readAll()).contains(QStringLiteral("result: ok=2")));

  // The connection check: four settled rows that all passed.
  std::optional<ConnectionCheckReport> final;
  CheckReportStream reports = engine.runConnectionCheck();
  // The subscription is kept in a variable so that it lasts through the wait. It is declared after
  // final and so ends before the report it writes to. Reports still pending are passed over.
  const Subscription listening = reports->subscribe([&](const ConnectionCheckReport& r) {
    if (!r.pending) final = r;
  });
  ASSERT_TRUE(spinUntil([&] { return final.has_value(); }, 60000)) << "the check did not end";
  EXPECT_TRUE(final->finished());
  EXPECT_EQ(final->summary(), QStringLiteral("当前连接状态正常"))
      << final->localNetwork.toString().toStdString() << final->subscriptions.toString().toStdString()
      << final->currentNode.toString().toStdString() << final->proxy.toString().toStdString();
  EXPECT_EQ(final->proxy.code, QStringLiteral("proxy.ok"));
  EXPECT_EQ(final->currentNode.code, QStringLiteral("line.ok"));
  runTask(rig.log().flush(), 30000);
  EXPECT_EQ(allLogText().count(QStringLiteral("conncheck: ==== 连接检查 ====")), 1);
  // One request shows that the check really reached the overseas page, and did so once.
  EXPECT_EQ(overseasPage.requests().size(), 1);

  // Leaves no kernel behind, which TearDown checks.
  runTask(engine.setConnection(false), 30000);
  ASSERT_TRUE(spinUntil([&] { return quickHost.kernelPid() == 0; }, 30000));
}

}  // namespace
