/*
 * Drives the quick control against a running kernel process, with loopback servers around it.
 * Setup starts the kernel from a document that names a local SOCKS node, then gives the control
 * the kernel's port and secret. The tests change node and mode, send requests through the listen
 * port to the HTTP target, and kill the process. For a command, an empty optional means success
 * and a text is the reason it failed.
 */
#include <gtest/gtest.h>

#include <QTcpSocket>

#include "platform/windows/windows_quick_control.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/net/loopback_peers.h"
#include "support/net/quick_kernel.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff");


class QuickControlKernelTest : public ::testing::Test {
 protected:
  FakeClock clock;
  MicrosocksProcess socks;
  TestHttpServer target{[](const TestHttpRequest&) {
    return TestHttpReply{TestHttpServer::response(200, {}, QByteArray(5000, 'd'))};
  }};
  QuickKernelProcess kernel;
  WindowsQuickControl control{clock};

  void SetUp() override {
    // The order matters: the node needs the port of a ready SOCKS server, and the endpoint needs
    // the port of a started kernel.
    ASSERT_TRUE(socks.isReady());
    const Json nodes = Json::array(
        {{{"name", "🇭🇰 香港 01"}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", socks.port()}}});
    ASSERT_TRUE(kernel.start(QuickKernelProcess::document(nodes, kSecret)));
    control.activate(ControlEndpoint{kernel.controllerPort(), kSecret});
  }

  QByteArray configs() {
    return exchangeOverLoopback(kernel.controllerPort(),
                    "GET /configs HTTP/1.1\r\nHost: x\r\nauthorization: Bearer " + kSecret.toUtf8() + "\r\n\r\n", "}");
  }
};

TEST_F(QuickControlKernelTest, NodeAndModeReachTheKernel) {
  EXPECT_EQ(runTask(control.selectNode(QStringLiteral("direct"))), std::nullopt);
  EXPECT_EQ(runTask(control.selectNode(QStringLiteral("🇭🇰 香港 01"))), std::nullopt);
  EXPECT_EQ(runTask(control.selectNode(QStringLiteral("nowhere"))), QStringLiteral("proxy not found"));
  EXPECT_EQ(runTask(control.setMode(QStringLiteral("global"))), std::nullopt);
  EXPECT_TRUE(configs().contains(R"({"mode":"global"})"));

  // Only control gets the wrong secret; configs() keeps sending kSecret, so it can still read the
  // mode and show that the refused change had no effect.
  control.activate(ControlEndpoint{kernel.controllerPort(), QStringLiteral("wrong")});
  EXPECT_EQ(runTask(control.setMode(QStringLiteral("rule"))), QStringLiteral("HTTP 401"));
  EXPECT_TRUE(configs().contains(R"({"mode":"global"})"));
}

TEST_F(QuickControlKernelTest, TrafficThroughTheListenPortShowsInTheRates) {
  EXPECT_EQ(runTask(control.trafficRate()), (TrafficSample{0, 0}));
  const QByteArray authority = "127.0.0.1:" + QByteArray::number(target.port());
  // Through the SOCKS5 side and the HTTP CONNECT side, both over the microsocks node.
  QByteArray socksRequest("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
  // The port goes out high byte first: 8080 is 0x1f90 and becomes 0x1f, 0x90. The explicit length
  // above keeps the zero bytes, at which a plain string would end.
  socksRequest.append(static_cast<char>(target.port() >> 8)).append(static_cast<char>(target.port() & 0xff));
  EXPECT_TRUE(exchangeOverLoopback(kernel.listenPort(), socksRequest + "GET /a HTTP/1.1\r\nHost: t\r\n\r\n", QByteArray(5000, 'd'))
                  .contains(QByteArray(5000, 'd')));
  EXPECT_TRUE(exchangeOverLoopback(kernel.listenPort(),
                       "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                           "\r\n\r\nGET /b HTTP/1.1\r\nHost: t\r\n\r\n",
                       QByteArray(5000, 'd'))
                  .contains(QByteArray(5000, 'd')));
  EXPECT_EQ(target.requests().size(), 2);

  // Moves the fake clock by one second, so the bytes counted equal bytes per second: two bodies of
  // 5000 plus their headers exceed 10000.
  clock.advance(1000ms);
  const std::optional<TrafficSample> rate = runTask(control.trafficRate());
  ASSERT_TRUE(rate.has_value());
  EXPECT_GT(rate->up, 0);
  EXPECT_GT(rate->down, 10000);
}

TEST_F(QuickControlKernelTest, AKilledKernelCannotBeReached) {
  kernel.process().kill();
  // kill() returns before the process has ended, so without this wait the control might still get
  // an answer.
  ASSERT_TRUE(spinUntil([&] { return kernel.process().state() == QProcess::NotRunning; }));
  EXPECT_EQ(runTask(control.selectNode(QStringLiteral("direct"))), QStringLiteral("内核控制口连不上"));
  EXPECT_EQ(runTask(control.trafficRate()), std::nullopt);
  ASSERT_TRUE(control.lastError().has_value());
  EXPECT_FALSE(control.lastError()->contains(kSecret));
}

}  // namespace
