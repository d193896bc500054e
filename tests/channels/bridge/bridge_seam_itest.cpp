#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <string>

#include "channels/messenger.h"
#include "core/model/vantor_failure.h"
#include "host/channel/channel_module.h"
#include "host/bridge/helper_transport.h"
#include "host/common/quit_gate.h"
#include "host/fastmode/fast_mode_controller.h"
#include "host/os/linux/file_service_manager.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/linux/linux_host_services.h"
#include "host/os/linux/qt_platform_loop.h"
#include "host/os/linux/unix_pipe_transport.h"
#include "host/sysproxy/exit_restore.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/windows_quick_control.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/net/loopback_peers.h"
#include "support/net/quick_kernel.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/scoped_xdg_folders.h"
#include "support/test_paths.h"

using namespace vantor;
using namespace vantor::test;

namespace {

constexpr char16_t kSeamPipe[] = u"\\\\.\\pipe\\Vantor-helper";
constexpr char16_t kSeamService[] = u"VantorHelper";

// Sets one variable for the object's lifetime.
class ScopedVariable final {
 public:
  // The old value is read in the initializer list, before qputenv overwrites it. qgetenv gives an
  // empty array both for an unset and for an empty variable, so m_had is what tells the destructor
  // whether to put a value back or remove the variable.
  ScopedVariable(const char* name, const QByteArray& value) : m_name(name), m_saved(qgetenv(name)) {
    m_had = qEnvironmentVariableIsSet(name);
    qputenv(name, value);
  }
  ~ScopedVariable() {
    if (m_had) {
      qputenv(m_name, m_saved);
    } else {
      qunsetenv(m_name);
    }
  }

 private:
  // Kept as a pointer, not copied: the name has to outlive the object, as a string literal does.
  const char* m_name;
  QByteArray m_saved;
  bool m_had = false;
};

// The module's tunnel platform on one side of the messenger, the host's real
// channel module on the other, the stand-in helper behind the host's pipe
// client and the host's own quick mode running the stand-in kernel.
class BridgeSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    sysproxy::ExitProxyRestore::Disarm();
    m_helper.start((vantor::test::testBinDir() + QStringLiteral("/vantorhelper")),
                   {"--socket-dir", m_dir.path(), "--log", m_dir.path() + "/helper.log"});
    // Waits until the helper says it serves, so nothing connects too early. If an assertion here
    // fails, the test body is skipped but TearDown still runs, with the pointers below still null.
    ASSERT_TRUE(m_helper.waitForReadyRead(30000));
    ASSERT_TRUE(m_helper.readLine().startsWith("vantorhelper: serving"));

    // Both replacements have to be made before services is handed to the controller, the adapter
    // and the deps below.
    os::HostServices services = os::MakeLinuxHostServices();
    // The stand-in helper serves in this test's folder and runs as this user.
    services.pipeTransport = std::make_shared<os::UnixPipeTransport>(m_dir.path().toStdString());
    services.serviceManager = std::make_shared<os::FileServiceManager>(m_dir.path().toStdString(), ::getuid());
    // Never the product's fixed ports, and a stop event of this run's own.
    std::vector<std::int32_t> candidates;
    for (int i = 0; i < 4; ++i) candidates.push_back(freeLoopbackPort());
    m_quickMode = std::make_unique<fastmode::FastModeController>(
        services, m_gate, "VantorSeam" + std::to_string(::getpid()), candidates);
    m_transport = std::make_unique<HelperTransportAdapter>(kSeamPipe, kSeamService, services, m_gate);

    host::ChannelModuleDeps deps;
    deps.services = services;
    deps.platformLoop = std::make_shared<os::QtPlatformLoop>();
    // The hooks capture this and look up m_quickMode when called, so the controller has to be
    // there for as long as the channel module may call them.
    deps.quickMode.enable = [this](std::string_view config) {
      const fastmode::FastModeResult r = m_quickMode->Enable(config, 0);
      return host::QuickModeHooks::Result{r.ok, r.code, r.detail, r.port};
    };
    deps.quickMode.disable = [this] {
      const fastmode::FastModeResult r = m_quickMode->Disable(true);
      return host::QuickModeHooks::Result{r.ok, r.code, r.detail, r.port};
    };
    deps.quickMode.status = [this] {
      const fastmode::FastModeStatusSnapshot s = m_quickMode->Status();
      return host::QuickModeHooks::Status{s.running, s.port, s.proxyIsOurs, s.exitKind};
    };
    m_channels = std::make_unique<host::ChannelModule>(deps);
    m_channels->RegisterBridgeChannels(&m_messenger.host(), m_transport.get());
  }
  // The channel module goes before the transport it points to and the controller its hooks use;
  // the helper process is stopped after them. Resetting a null pointer does nothing, so this also
  // works after a SetUp that stopped halfway.
  void TearDown() override {
    m_platform = {};
    m_channels.reset();
    m_transport.reset();
    m_quickMode.reset();
    sysproxy::ExitProxyRestore::Disarm();
    if (m_helper.state() != QProcess::NotRunning) {
      m_helper.terminate();
      m_helper.waitForFinished(10000);
    }
  }

  WindowsTunnelPlatform& tunnel() { return *m_platform.tunnel; }
  // A missing report reads as connecting, which no test here expects, so it fails a check for
  // connected as well as one for disconnected.
  TunnelState state() {
    const std::optional<TunnelStatusReport> report = runTask(tunnel().queryStatus());
    return report ? report->state : TunnelState::connecting;
  }
  void start(TunnelMethod method, const QByteArray& config) {
    runTask(tunnel().prepare(method));
    runTask(tunnel().start(TunnelStartRequest{config, StartReason::user, method, std::nullopt}));
  }
  // Puts the port and secret the module has just issued into the kernel's document, so the module
  // can reach the kernel that the host starts from it.
  QByteArray quickDocument() {
    const ControlEndpoint endpoint = m_platform.quickControl->issue();
    nlohmann::ordered_json doc = QuickKernelProcess::document(
        nlohmann::ordered_json::array(
            {{{"name", "香港 01"}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", 9}}}),
        endpoint.secret);
    doc["external_controller"] = "127.0.0.1:" + std::to_string(endpoint.port);
    // The host picks the listen port from its own candidates.
    doc.erase("listen");
    return QByteArray::fromStdString(doc.dump());
  }

  // Both XDG trees (the module's support folder, the host's registry and
  // quick-mode files) and the helper's folder are this test's own.
  QTemporaryDir m_dir;
  ScopedXdgFolders m_folders;
  ScopedVariable m_config{"XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config")))};
  QProcess m_helper;
  host::QuitGate m_gate;
  std::unique_ptr<fastmode::FastModeController> m_quickMode;
  std::unique_ptr<HelperTransportAdapter> m_transport;
  std::unique_ptr<host::ChannelModule> m_channels;
  Messenger m_messenger;
  FakeClock m_clock;
  // Declared last because members are built in order: the folder variables, the messenger and the
  // clock have to be in place when create() runs.
  WindowsPlatform m_platform = WindowsPlatform::create(m_messenger.module(), m_clock);
};

TEST_F(BridgeSeam, TunTunnelTakesNodesAndModesFromTheHelper) {
  start(TunnelMethod::tun, R"({"outbounds":[]})");
  EXPECT_EQ(state(), TunnelState::connected);
  runTask(tunnel().setMode(RoutingMode::global));
  runTask(tunnel().setMode(RoutingMode::rule));
  runTask(tunnel().switchNode(QStringLiteral("香港 01")));
  EXPECT_EQ(runTask(tunnel().trafficRate()), (TrafficSample{1024, 2048}));

  EXPECT_TRUE(runTask(tunnel().stop(StopReason::user)));
  EXPECT_EQ(state(), TunnelState::disconnected);
  // With no tunnel nothing was switched, and the module says so.
  const auto node = failureOf<VantorFailure>(tunnel().switchNode(QStringLiteral("香港 01")));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->code(), FailureCode::platformCallFailed);
  EXPECT_EQ(node->detail(), QStringLiteral("switchNode → err:not_running"));
  const auto mode = failureOf<VantorFailure>(tunnel().setMode(RoutingMode::global));
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->code(), FailureCode::platformCallFailed);
}

TEST_F(BridgeSeam, QuickModeRunsTheKernelThroughTheHost) {
  start(TunnelMethod::quick, quickDocument());
  EXPECT_EQ(state(), TunnelState::connected);
  // The document names no listen port, so this one has to come from the host.
  const std::optional<int> port = tunnel().localProxyPort();
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(*port, m_quickMode->Status().port);
  runTask(tunnel().setMode(RoutingMode::global));
  runTask(tunnel().switchNode(QStringLiteral("direct")));
  EXPECT_EQ(tunnel().quickControl().lastError(), std::nullopt);

  EXPECT_TRUE(runTask(tunnel().stop(StopReason::user)));
  EXPECT_EQ(state(), TunnelState::disconnected);
  // Asks the host's controller directly, so the check does not rest on the module's own report.
  EXPECT_FALSE(m_quickMode->IsOn());
}

}  // namespace
