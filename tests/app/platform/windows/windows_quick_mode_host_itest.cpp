/*
 * Drives the platform's quick mode from start to stop with real local processes and sockets behind
 * a fake host. A start takes an endpoint from quickControl, puts it into the kernel's document and
 * hands that to the tunnel; later calls then reach the running kernel through the same endpoint.
 * Traffic goes from the kernel's local proxy port to a test HTTP server. The tests end the kernel
 * by a stop, by a kill signal and by its own exit, and check that the reported failure tells these
 * apart and that no process or config file remains.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>

#include "channels/messenger.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/net/loopback_peers.h"
#include "support/net/quick_kernel.h"
#include "support/net/quick_mode_host.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/scoped_xdg_folders.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// Emoji and Chinese characters make the node name go through the document and the switch request
// as non-ASCII text.
const QString kQuickHostNode = QStringLiteral("🇭🇰 香港 01");


class WindowsQuickModeEndToEnd : public ::testing::Test {
 protected:
  // Declared first so the redirected folders are in place before the platform is created and are
  // undone after it is gone.
  ScopedXdgFolders folders;
  FakeClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  QuickModeHost quickHost{host};
  MicrosocksProcess socks;
  TestHttpServer target{[](const TestHttpRequest&) {
    return TestHttpReply{TestHttpServer::response(200, {}, QByteArray(5000, 'd'))};
  }};
  // Uses the same messenger and clock as the fake host, so its calls arrive there and advancing
  // the clock moves both sides.
  WindowsPlatform bundle = WindowsPlatform::create(messenger.module(), clock);

  WindowsTunnelPlatform& tunnel() { return *bundle.tunnel; }

  // Kept after the start because kernelConfigs needs its controller port and secret.
  nlohmann::ordered_json doc;

  void startQuick() {
    const nlohmann::ordered_json nodes = nlohmann::ordered_json::array(
        {{{"name", kQuickHostNode.toStdString()}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", socks.port()}}});
    // The controller endpoint comes from the platform, as when the app builds the document.
    const ControlEndpoint endpoint = bundle.quickControl->issue();
    doc = QuickKernelProcess::document(nodes, endpoint.secret);
    // Replaces the controller address in the generated document, so the kernel listens where
    // quickControl will look for it.
    doc["external_controller"] = "127.0.0.1:" + std::to_string(endpoint.port);
    runTask(tunnel().prepare(TunnelMethod::quick));
    runTask(tunnel().start(
        TunnelStartRequest{QByteArray::fromStdString(doc.dump()), StartReason::user, TunnelMethod::quick, std::nullopt}));
  }

  QByteArray kernelConfigs() {
    const std::string controller = doc["external_controller"].get<std::string>();
    const auto controllerPort = static_cast<quint16>(std::stoi(controller.substr(controller.rfind(':') + 1)));
    return exchangeOverLoopback(
        controllerPort, "GET /configs HTTP/1.1\r\nHost: x\r\nauthorization: Bearer " + QByteArray::fromStdString(doc["secret"].get<std::string>()) + "\r\n\r\n",
        "}");
  }

  TunnelStatusReport status() {
    const std::optional<TunnelStatusReport> report = runTask(tunnel().queryStatus());
    // A missing report becomes connecting, a state no test here expects, so it fails the
    // comparison instead of passing unnoticed.
    return report.value_or(TunnelStatusReport{TunnelState::connecting});
  }

  void expectNothingLeft() {
    EXPECT_EQ(quickHost.kernelPid(), 0);
    EXPECT_FALSE(QFile::exists(quickHost.configPath()));
  }
};

TEST_F(WindowsQuickModeEndToEnd, RunsStopsAndReportsAKill) {
  ASSERT_TRUE(socks.isReady());
  startQuick();
  EXPECT_EQ(status().state, TunnelState::connected);
  const std::optional<int> port = tunnel().localProxyPort();
  ASSERT_TRUE(port.has_value() && *port > 0);

  // Switches away first, so that switching back to the node is a real change.
  runTask(tunnel().switchNode(QStringLiteral("direct")));
  runTask(tunnel().switchNode(kQuickHostNode));
  runTask(tunnel().setMode(RoutingMode::global));
  EXPECT_TRUE(tunnel().quickControl().lastError() == std::nullopt);
  EXPECT_TRUE(kernelConfigs().contains(R"({"mode":"global"})"));

  // Stores the starting totals; without this reading the one after the transfer would itself be
  // the baseline and show 0.
  EXPECT_EQ(runTask(tunnel().trafficRate()), (TrafficSample{0, 0}));
  const QByteArray authority = "127.0.0.1:" + QByteArray::number(target.port());
  // Sends the CONNECT and the inner GET together. The 5000 bytes can only come from the target
  // server, so finding them shows that the proxy passed data both ways.
  EXPECT_TRUE(exchangeOverLoopback(static_cast<quint16>(*port),
                                    "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                                        "\r\n\r\nGET /through HTTP/1.1\r\nHost: t\r\n\r\n",
                                    QByteArray(5000, 'd'))
                  .contains(QByteArray(5000, 'd')));
  EXPECT_EQ(target.requests().size(), 1);
  // Time has to move between the two readings, since no elapsed time gives no rate.
  clock.advance(1000ms);
  const std::optional<TrafficSample> rate = runTask(tunnel().trafficRate());
  ASSERT_TRUE(rate.has_value());
  EXPECT_GT(rate->down, 0);

  EXPECT_TRUE(runTask(tunnel().stop(StopReason::user)));
  TunnelStatusReport down = status();
  EXPECT_EQ(down.state, TunnelState::disconnected);
  // A stop the user asked for is not a drop, so no failure is attached.
  EXPECT_EQ(down.dropFailure, nullptr);
  expectNothingLeft();

  startQuick();
  EXPECT_EQ(status().state, TunnelState::connected);
  ASSERT_GT(quickHost.kernelPid(), 0);
  // Sent straight to the process, so the tunnel learns of the end only through the status it
  // queries next.
  ASSERT_EQ(::kill(static_cast<pid_t>(quickHost.kernelPid()), SIGKILL), 0);
  // Waits for the process to be gone; a status taken sooner could still say connected.
  ASSERT_TRUE(quickHost.waitForKernelEnd());
  down = status();
  EXPECT_EQ(down.state, TunnelState::disconnected);
  ASSERT_NE(down.dropFailure, nullptr);
  EXPECT_EQ(down.dropFailure->code(), FailureCode::coreKilled);
  EXPECT_EQ(down.dropFailure->detail(),
            QStringLiteral("quick mode: vantor-core was ended by another program (fastModeStatus exitKind=killed)"));
  expectNothingLeft();
}

TEST_F(WindowsQuickModeEndToEnd, AKernelEndingByItselfIsACrash) {
  ASSERT_TRUE(socks.isReady());
  // Set only around startQuick, so the kernel started there gets it while later tests in this
  // process do not.
  qputenv("STANDIN_CORE_QUICK_EXIT_MS", "0");
  startQuick();
  qunsetenv("STANDIN_CORE_QUICK_EXIT_MS");
  ASSERT_TRUE(quickHost.waitForKernelEnd());
  const TunnelStatusReport down = status();
  EXPECT_EQ(down.state, TunnelState::disconnected);
  ASSERT_NE(down.dropFailure, nullptr);
  // An exit without a kill signal gets a different code from the killed kernel above, though both
  // count as disconnected.
  EXPECT_EQ(down.dropFailure->code(), FailureCode::coreCrashed);
  expectNothingLeft();
}

}  // namespace
