/*
 * Tests the client that controls a kernel over a local HTTP port, first its rules and then its
 * requests. The rule tests cover rate arithmetic, reply parsing, and how an endpoint is issued and
 * swapped in a config document when its port is taken, using real listening sockets and scripted
 * random bytes. The request tests activate the client on a local test server that hands out queued
 * replies, and the fake clock drives timeouts and rates. Texts passed through note are collected
 * and searched for the secret when a test ends.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>

#include <memory>
#include <optional>

#include "platform/windows/windows_quick_control.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::FakeClock;
using vantor::test::runTask;
using vantor::test::spinUntil;
using vantor::test::TestHttpReply;
using vantor::test::TestHttpRequest;
using vantor::test::TestHttpServer;
using vantor::test::watch;

namespace {

// Has the shape of an issued secret, 32 lowercase hex digits.
const QString kQuickSecret = QStringLiteral("0123456789abcdef0123456789abcdef");

// Repeats the controller and secret inside note, so a test can tell whether a rewrite touches more
// than the first pair.
QByteArray document(const ControlEndpoint& e) {
  return QStringLiteral(R"({"external_controller":"127.0.0.1:%1","secret":"%2","note":{"external_controller":"127.0.0.1:%1","secret":"%2"}})")
      .arg(e.port)
      .arg(e.secret)
      .toUtf8();
}

// Random bytes that make the next ports (and zero secrets) known in advance.
WindowsQuickControl::RandomBytes portsInOrder(QList<int> ports) {
  // Shared, because the returned function may be copied and the copies must draw from one queue.
  auto queue = std::make_shared<QList<int>>(std::move(ports));
  return [queue](int count) {
    // Requests of another size get zeros, so only four-byte draws use up a port. The list needs an
    // entry for each such draw, as takeFirst requires a non-empty list.
    if (count != 4) return QByteArray(count, '\0');
    const quint32 offset = static_cast<quint32>(queue->takeFirst() - WindowsQuickControl::kFirstPort);
    QByteArray bytes(4, '\0');
    // Writes the offset big-endian. With a first port of 49152, port 50000 gives offset 848, or
    // 0x350, and the bytes 00 00 03 50.
    for (int i = 0; i < 4; ++i) bytes[3 - i] = static_cast<char>((offset >> (8 * i)) & 0xff);
    return bytes;
  };
}

// Listens on the first port of the controller range that binds.
int holdPortInRange(QTcpServer& server, int from = WindowsQuickControl::kFirstPort) {
  // The port stays taken for as long as the caller's server keeps listening. A return of 0 means
  // no port from the starting one upward could be bound.
  for (int port = from; port <= WindowsQuickControl::kLastPort; ++port) {
    if (server.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) return port;
  }
  return 0;
}

TEST(WindowsQuickControlRules, RatesTotalsAndErrorTexts) {
  // The arguments are the earlier total, the later total and the milliseconds between: (3000 -
  // 1000) * 1000 / 2000 = 1000 per second.
  EXPECT_EQ(WindowsQuickControl::rateFromTotals(1000, 3000, 2000), 1000);
  EXPECT_EQ(WindowsQuickControl::rateFromTotals(1000, 1000, 1500), 0);
  // A counter that went down, or no elapsed time as in the next line, has no rate. That differs
  // from an unchanged counter, whose rate is 0.
  EXPECT_EQ(WindowsQuickControl::rateFromTotals(5000, 100, 1000), std::nullopt);
  EXPECT_EQ(WindowsQuickControl::rateFromTotals(0, 1, 0), std::nullopt);
  // 3 in two seconds is 1.5, which is rounded to 2 and not cut to 1.
  EXPECT_EQ(WindowsQuickControl::rateFromTotals(0, 3, 2000), 2);

  using Totals = WindowsQuickControl::Totals;
  // Totals lists down before up. Here up stands in for the absent upTotal, and a downTotal that is
  // not a number counts as 0.
  EXPECT_EQ(WindowsQuickControl::readTotals(R"({"up":10,"downTotal":"x"})"), (Totals{0, 10}));
  // A null upTotal also falls back to up, whose 7.9 is cut to 7, while a usable downTotal wins
  // over down.
  EXPECT_EQ(WindowsQuickControl::readTotals(R"({"upTotal":null,"up":7.9,"downTotal":12,"down":99})"), (Totals{12, 7}));
  // A number too large for the counter counts as 0 instead of overflowing.
  EXPECT_EQ(WindowsQuickControl::readTotals(R"({"upTotal":1e300})"), (Totals{0, 0}));
  // A reply that is not an object, is cut short or is nested too deeply gives no totals at all,
  // which is different from totals of zero.
  EXPECT_EQ(WindowsQuickControl::readTotals("[1,2]"), std::nullopt);
  EXPECT_EQ(WindowsQuickControl::readTotals("{"), std::nullopt);
  EXPECT_EQ(WindowsQuickControl::readTotals(QByteArray(100000, '[')), std::nullopt);

  EXPECT_EQ(WindowsQuickControl::errorText(400, R"({"message":"proxy not found"})"), QStringLiteral("proxy not found"));
  // The message is used only when it is a non-empty string; otherwise the status code makes the
  // text.
  EXPECT_EQ(WindowsQuickControl::errorText(400, R"({"message":""})"), QStringLiteral("HTTP 400"));
  EXPECT_EQ(WindowsQuickControl::errorText(500, ""), QStringLiteral("HTTP 500"));
  EXPECT_EQ(WindowsQuickControl::errorText(502, R"({"message":3})"), QStringLiteral("HTTP 502"));
}

TEST(WindowsQuickControlRules, IssuedEndpointsStayInRange) {
  FakeClock clock;
  WindowsQuickControl control(clock);
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
  // Ports and secrets are random here, so many draws are needed to give the edges of the range a
  // chance to show up.
  for (int i = 0; i < 10000; ++i) {
    const ControlEndpoint e = control.issue();
    ASSERT_GE(e.port, 49152);
    ASSERT_LE(e.port, 65534);
    ASSERT_TRUE(hex.match(e.secret).hasMatch()) << e.secret.toStdString();
    ASSERT_EQ(control.issued(), e);
  }
}

TEST(WindowsQuickControlRules, EnsureFreeKeepsAFreePortAndReplacesAHeldOne) {
  FakeClock clock;
  QTcpServer held;
  const int busy = holdPortInRange(held, 50000);
  QTcpServer spare;
  // Finds a second bindable port above the held one, then releases it so that it is free for the
  // check.
  const int freePort = holdPortInRange(spare, busy + 1);
  spare.close();
  ASSERT_NE(busy, 0);
  ASSERT_NE(freePort, 0);

  // The draws are used in order: freePort for older, busy for current, then busy again for the
  // first replacement, which is rejected, and freePort for the second.
  WindowsQuickControl control(clock, {}, portsInOrder({freePort, busy, busy, freePort}));
  // Before anything is issued there is no endpoint to compare with, so the document comes back as
  // it was and no port is drawn.
  EXPECT_EQ(control.ensureFree("{}"), (QuickControlCheck{"{}", std::nullopt}));

  // The scripted secrets are equal, so the two endpoints differ only by port.
  const ControlEndpoint older = control.issue();
  const ControlEndpoint current = control.issue();
  ASSERT_EQ(current.port, busy);
  // A document built for an older endpoint is not touched.
  EXPECT_EQ(control.ensureFree(document(older)), (QuickControlCheck{document(older), std::nullopt}));

  const QuickControlCheck check = control.ensureFree(document(current));
  ASSERT_TRUE(check.endpoint.has_value());
  EXPECT_EQ(check.endpoint->port, freePort);
  // The replacement also becomes the issued endpoint, so later checks compare documents with the
  // new port and secret.
  EXPECT_EQ(control.issued(), check.endpoint);
  // Only the first controller entry and the first secret entry change.
  EXPECT_EQ(check.config,
            QStringLiteral(R"({"external_controller":"127.0.0.1:%1","secret":"%2","note":{"external_controller":"127.0.0.1:%3","secret":"%4"}})")
                .arg(freePort)
                .arg(check.endpoint->secret)
                .arg(busy)
                .arg(current.secret)
                .toUtf8());

  // A free issued port is kept as it is.
  const ControlEndpoint free = *check.endpoint;
  // Unlike the document for an older endpoint, this one returns its endpoint too, which tells the
  // caller that the document belongs to the issued one.
  EXPECT_EQ(control.ensureFree(document(free)), (QuickControlCheck{document(free), free}));
}

TEST(WindowsQuickControlRules, FiveBusyReissuesKeepTheOldEndpoint) {
  FakeClock clock;
  QTcpServer held;
  const int busy = holdPortInRange(held, 50000);
  ASSERT_NE(busy, 0);
  // One port goes to issue and five to the replacement tries. When all are busy, the document and
  // endpoint come back unchanged rather than half replaced.
  WindowsQuickControl control(clock, {}, portsInOrder({busy, busy, busy, busy, busy, busy}));
  const ControlEndpoint first = control.issue();
  EXPECT_EQ(control.ensureFree(document(first)), (QuickControlCheck{document(first), first}));
}

class QuickControllerTest : public ::testing::Test {
 protected:
  FakeClock clock;
  WindowsQuickControl control{clock};
  QList<TestHttpReply> replies;
  TestHttpServer server{[this](const TestHttpRequest&) {
    // With no reply queued the server answers 204, so a test queues only the replies it cares
    // about.
    return replies.isEmpty() ? TestHttpReply{TestHttpServer::response(204)} : replies.takeFirst();
  }};
  QStringList seenTexts;

  void SetUp() override { control.activate(ControlEndpoint{server.port(), kQuickSecret}); }
  void TearDown() override {
    // No text the client hands out holds the secret.
    if (control.lastError()) seenTexts << *control.lastError();
    for (const QString& text : seenTexts) EXPECT_FALSE(text.contains(kQuickSecret)) << text.toStdString();
  }
  // Passes the text through unchanged and keeps a copy for the check in TearDown, so tests wrap
  // the calls whose texts should be searched for the secret.
  std::optional<QString> note(std::optional<QString> text) {
    if (text) seenTexts << *text;
    return text;
  }
};

TEST_F(QuickControllerTest, NodeAndModeRequestsCarryTheSecretAndReadTheReply) {
  replies = {TestHttpReply{TestHttpServer::response(204)},
             TestHttpReply{TestHttpServer::response(400, {{"Content-Type", "application/json"}},
                                                    R"({"message":"proxy not found"})")},
             TestHttpReply{TestHttpServer::response(500)}, TestHttpReply{TestHttpServer::response(204)}};
  // No text means success; a failed request returns the text to show.
  EXPECT_EQ(note(runTask(control.selectNode(QStringLiteral("🇯🇵 东京 01")))), std::nullopt);
  EXPECT_EQ(note(runTask(control.selectNode(QStringLiteral("nope")))), QStringLiteral("proxy not found"));
  // This reply has no body, so the text falls back to the status code.
  EXPECT_EQ(note(runTask(control.setMode(QStringLiteral("global")))), QStringLiteral("HTTP 500"));
  EXPECT_EQ(note(runTask(control.setMode(QStringLiteral("rule")))), std::nullopt);

  ASSERT_EQ(server.requests().size(), 4);
  const TestHttpRequest& put = server.requests()[0];
  EXPECT_EQ(put.method, "PUT");
  // The node name is not part of the target, so a name with emoji or spaces needs no escaping in
  // the path.
  EXPECT_EQ(put.target, "/proxies/proxy");
  EXPECT_EQ(put.header("authorization"), "Bearer " + kQuickSecret.toUtf8());
  EXPECT_EQ(put.header("content-type"), "application/json");
  EXPECT_TRUE(put.header("user-agent").isEmpty());
  // Index 2 is the first setMode call, after the two node requests.
  EXPECT_EQ(server.requests()[2].method, "PATCH");
  EXPECT_EQ(server.requests()[2].target, "/configs");
}

TEST_F(QuickControllerTest, FailuresHaveTheirTexts) {
  control.deactivate();
  // Without an active endpoint the call answers with its own text instead of trying to connect.
  EXPECT_EQ(note(runTask(control.selectNode(QStringLiteral("a")))), QStringLiteral("快速模式没在运行"));
  EXPECT_EQ(runTask(control.trafficRate()), std::nullopt);

  // Nothing listens: refused.
  QTcpServer gone;
  // Port 0 lets the system pick a free port; closing the server then leaves a port number where a
  // connection is refused.
  ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
  const int port = gone.serverPort();
  gone.close();
  control.activate(ControlEndpoint{port, kQuickSecret});
  EXPECT_EQ(note(runTask(control.setMode(QStringLiteral("rule")))), QStringLiteral("内核控制口连不上"));
  EXPECT_TRUE(control.lastError().has_value());

  // A reply over 64 KiB is a failed request.
  control.activate(ControlEndpoint{server.port(), kQuickSecret});
  // 70000 bytes is over the limit of 65536, so the caller sees the text for a failed connection
  // and not HTTP 400.
  replies = {TestHttpReply{TestHttpServer::response(400, {}, QByteArray(70000, 'x'))}};
  EXPECT_EQ(note(runTask(control.selectNode(QStringLiteral("a")))), QStringLiteral("内核控制口连不上"));
  // A body that is not UTF-8 likewise.
  replies = {TestHttpReply{TestHttpServer::response(200, {}, "\xff\xfe")}};
  // The byte 0xff cannot occur in UTF-8, so even a reply with status 200 fails.
  EXPECT_EQ(note(runTask(control.selectNode(QStringLiteral("a")))), QStringLiteral("内核控制口连不上"));
}

TEST_F(QuickControllerTest, APeerThatNeverAnswersTimesOut) {
  replies = {TestHttpReply{QByteArray(), false}};
  // Watched instead of run to the end, because the answer arrives only after the clock below has
  // been moved.
  auto answer = watch(control.selectNode(QStringLiteral("a")));
  // The request must have reached the server before time moves, so that the wait being measured is
  // the one for its reply.
  ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1; }));
  // The limit is 5000 ms: at 4999 the call is still open, and one more millisecond ends it.
  clock.advance(4999ms);
  EXPECT_FALSE(answer.isDone());
  clock.advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return answer.isDone(); }));
  EXPECT_EQ(note(answer.value()), QStringLiteral("内核控制口没有响应"));
  // A timeout leaves lastError empty, while the refused connection in the test above sets it.
  EXPECT_EQ(control.lastError(), std::nullopt);
}

TEST_F(QuickControllerTest, TrafficRatesFromTheCountersSinceTheLastReading) {
  const auto traffic = [](qint64 up, qint64 down) {
    return TestHttpReply{TestHttpServer::response(
        200, {}, QStringLiteral(R"({"upTotal":%1,"downTotal":%2})").arg(up).arg(down).toUtf8())};
  };
  replies = {traffic(1000, 5000), traffic(3000, 9000), traffic(10, 9500), TestHttpReply{TestHttpServer::response(204)}};
  // The first reading has nothing to compare with and only stores the totals, so both rates are 0.
  EXPECT_EQ(runTask(control.trafficRate()), (TrafficSample{0, 0}));
  clock.advance(2000ms);
  // TrafficSample lists up first: (3000 - 1000) over 2 s is 1000, and (9000 - 5000) over 2 s is
  // 2000.
  EXPECT_EQ(runTask(control.trafficRate()), (TrafficSample{1000, 2000}));
  clock.advance(1000ms);
  // The up counter went back (a restarted kernel): 0 for that direction.
  EXPECT_EQ(runTask(control.trafficRate()), (TrafficSample{0, 500}));
  // The 204 reply carries no totals, so there is no sample, as opposed to a sample of zeros.
  EXPECT_EQ(runTask(control.trafficRate()), std::nullopt);
  EXPECT_EQ(server.requests()[0].target, "/traffic");
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + kQuickSecret.toUtf8());

  // A new connection starts over at (0, 0).
  control.activate(ControlEndpoint{server.port(), kQuickSecret});
  replies = {traffic(50000, 50000)};
  EXPECT_EQ(runTask(control.trafficRate()), (TrafficSample{0, 0}));
}

}  // namespace
