/*
 * Runs the probe against loopback servers and checks its DNS, HTTP and TCP steps through the text
 * lines and step results it returns. A request from requestFor points at a TestHttpServer playing
 * the detection page, loopbackOnly answers lookups, and TCP attempts go to real local ports or to
 * a scripted connector. Time is moved by hand on a fake clock, so a test first spins until the
 * awaited work has begun and only then advances it. Scripted attempts and lookups that hang wait
 * on one shared completer, which TearDown completes. The last test checks the error rules with no
 * network.
 */
#include <gtest/gtest.h>

#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>

#include "base/async/completer.h"
#include "platform/desktop/direct_physical_probe.h"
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

// Names other than probe.example get an empty list, not nullopt: the lookup answered, but with no
// address. The host is taken by value so the coroutine frame owns it.
QCoro::Task<std::optional<QList<QHostAddress>>> loopbackOnly(QString host) {
  if (host == u"probe.example") co_return QList<QHostAddress>{QHostAddress::LocalHost};
  co_return QList<QHostAddress>{};
}

// One scripted TCP attempt: "" opens, "hang" waits for `release`, any other
// text is the socket error.
QCoro::Task<std::optional<QString>> scriptedAttempt(QString outcome, SharedResult<void> release) {
  // A released "hang" falls through and returns its own text as an error, so it can never turn
  // into an open connection.
  if (outcome == u"hang") co_await release;
  if (outcome.isEmpty()) co_return std::nullopt;
  co_return outcome;
}

// Once released it gives a usable address, so a run that reports a timeout took it from the clock
// and not from a bad answer.
QCoro::Task<std::optional<QList<QHostAddress>>> resolveAfter(SharedResult<void> release) {
  co_await release;
  co_return QList<QHostAddress>{QHostAddress::LocalHost};
}

// The host is the one name loopbackOnly resolves. With no targets given, the TCP list is empty.
// The 4096-byte body limit decides which markers RepliesAndTheirLines can find.
PhysicalProbeRequest requestFor(const TestHttpServer& server, QList<TcpTarget> targets = {}) {
  PhysicalProbeRequest r;
  r.dnsHost = QStringLiteral("probe.example");
  r.captiveUrl = server.origin() + QStringLiteral("/generate_204");
  r.expectedBody = QStringLiteral("Success");
  r.tcpTargets = std::move(targets);
  r.dnsTimeout = 3s;
  r.httpTimeout = 5s;
  r.tcpTimeout = 3s;
  r.maxBodyBytes = 4096;
  return r;
}

class DirectPhysicalProbeTest : public ::testing::Test {
 protected:
  FakeClock clock;
  QTcpServer open;
  // Lets go of attempts and lookups a test left hanging, so none outlives it.
  Completer<void> release;

  // Port 0 lets the system pick a free port, so test processes running side by side do not
  // collide.
  void SetUp() override { ASSERT_TRUE(open.listen(QHostAddress::LocalHost, 0)); }
  void TearDown() override {
    // Completing comes before draining: the waiting coroutines resume and finish what they post
    // while the fixture's clock and server still exist.
    release.complete();
    vantor::test::drainPostedWork();
  }

  // Real sockets: one port that accepts, one that refuses.
  QList<TcpTarget> realTargets(bool withOpen) {
    // Listening and then closing yields a port number that was free a moment ago and now has no
    // listener, so a connection to it is refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const int refusedPort = closed.serverPort();
    closed.close();
    // The refused target stands first, so an ok result needs the probe to look past a failed one.
    QList<TcpTarget> targets{{QStringLiteral("127.0.0.1"), refusedPort}};
    if (withOpen) targets.append({QStringLiteral("127.0.0.1"), open.serverPort()});
    return targets;
  }

  // With no connector the probe opens real sockets, as the tests using realTargets need.
  DirectPhysicalProbe probe(DirectPhysicalProbe::Connector connector = {}) {
    return DirectPhysicalProbe(clock, &loopbackOnly, std::move(connector));
  }
};

TEST_F(DirectPhysicalProbeTest, ADetectionPageWithItsMarkerSkipsTheTcpStep) {
  // The body ends in a newline, so the match is by content and not by equality with "Success".
  TestHttpServer server([](const TestHttpRequest&) {
    return TestHttpReply{TestHttpServer::response(200, {{"Content-Type", "text/plain"}}, "Success\n")};
  });
  auto p = probe();
  // An open port is on offer, so tcp=skipped comes from the matched page and not from a lack of
  // targets.
  const auto result = runTask(p.run(requestFor(server, realTargets(true)), CancelToken()));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->lines,
            (QStringList{QStringLiteral("dns=ok"), QStringLiteral("http=200 matched=true redirect=none"),
                         QStringLiteral("tcp=skipped")}));
  EXPECT_EQ(result->tcp, std::nullopt);
  EXPECT_EQ(result->portalHint, std::nullopt);
  const TestHttpRequest& sent = server.requests().at(0);
  EXPECT_EQ(sent.header("cache-control"), "no-cache");
  EXPECT_EQ(sent.header("pragma"), "no-cache");
  EXPECT_TRUE(sent.header("user-agent").isEmpty());
  EXPECT_TRUE(sent.header("accept-encoding").isEmpty());
}

TEST_F(DirectPhysicalProbeTest, RepliesAndTheirLines) {
  struct Case {
    QByteArray reply;
    bool resetAfter;
    QString httpLine;
    bool tcpRuns;
  };
  // Replacing seven bytes by seven keeps both bodies at 10000. The marker at 4000 ends at 4007,
  // inside the 4096-byte limit, and matches; the one at 5000 lies past the limit and does not.
  const QByteArray big(10000, 'x');
  QByteArray lateMarker = big;
  lateMarker.replace(5000, 7, "Success");
  QByteArray earlyMarker = big;
  earlyMarker.replace(4000, 7, "Success");
  // An absolute Location counts as a redirect even with spaces round it, a relative one does not.
  // A 200 cut off in its body becomes http=other, while a 404 cut off the same way keeps its
  // status. TCP runs in every case but the matched one.
  const Case cases[] = {
      {TestHttpServer::response(302, {{"Location", " https://Login.Portal.example/auth "}}), false,
       QStringLiteral("http=302 matched=false redirect=yes"), true},
      {TestHttpServer::response(302, {{"Location", "/login"}}), false, QStringLiteral("http=302 matched=false redirect=none"),
       true},
      {TestHttpServer::head(200, {{"Content-Length", "1000"}}) + "Succ", true, QStringLiteral("http=other"), true},
      {TestHttpServer::head(404, {{"Content-Length", "1000"}}) + "Not fo", true,
       QStringLiteral("http=404 matched=false redirect=none"), true},
      {TestHttpServer::response(200, {}, lateMarker), false, QStringLiteral("http=200 matched=false redirect=none"),
       true},
      {TestHttpServer::response(200, {}, earlyMarker), false, QStringLiteral("http=200 matched=true redirect=none"),
       false},
      {TestHttpServer::response(204), false, QStringLiteral("http=204 matched=false redirect=none"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.httpLine.toStdString());
    TestHttpServer server([&](const TestHttpRequest&) { return TestHttpReply{c.reply, true, c.resetAfter}; });
    auto p = probe();
    const auto result = runTask(p.run(requestFor(server, realTargets(true)), CancelToken()));
    ASSERT_TRUE(result.has_value());
    // value() gives an empty string past the end, so a result with too few lines fails the
    // comparison instead of crashing.
    EXPECT_EQ(result->lines.value(1), c.httpLine);
    EXPECT_EQ(result->lines.value(2), c.tcpRuns ? QStringLiteral("tcp=ok") : QStringLiteral("tcp=skipped"));
  }
}

TEST_F(DirectPhysicalProbeTest, RealSocketsRefusedAndOpen) {
  // A 204 carries no marker, so the run goes on to the TCP step.
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(204)}; });
  auto p = probe();
  EXPECT_EQ(runTask(p.run(requestFor(server, realTargets(false)), CancelToken()))->tcp, ProbeStep::failed);
  EXPECT_EQ(runTask(p.run(requestFor(server, realTargets(true)), CancelToken()))->tcp, ProbeStep::ok);
}

TEST_F(DirectPhysicalProbeTest, TcpOutcomesCombine) {
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(204)}; });
  struct Case {
    QStringList outcomes;  // per target: "" opened, "hang", or an error text
    ProbeStep expected;
  };
  // One open target wins over everything. Without one, a refusal outweighs hanging attempts, and
  // only timeouts together give timedOut; the error text "Connection timed out" counts as one of
  // them.
  const Case cases[] = {
      {{QStringLiteral("hang"), QStringLiteral("hang"), QStringLiteral("hang")}, ProbeStep::timedOut},
      {{QStringLiteral("hang"), QStringLiteral("Connection timed out"), QStringLiteral("hang")}, ProbeStep::timedOut},
      {{QStringLiteral("hang"), QStringLiteral("hang"), QStringLiteral("Connection refused")}, ProbeStep::failed},
      {{QStringLiteral("Connection refused"), QString(), QStringLiteral("hang")}, ProbeStep::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcomes.join(u'|').toStdString());
    QList<TcpTarget> targets;
    QMap<QString, QString> outcomes;
    for (qsizetype i = 0; i < c.outcomes.size(); ++i) {
      const QString host = QStringLiteral("t%1").arg(i);
      targets.append({host, 443});
      outcomes.insert(host, c.outcomes[i]);
    }
    int calls = 0;
    auto p = probe([this, outcomes, &calls](QString host, int, std::chrono::milliseconds) {
      ++calls;
      return scriptedAttempt(outcomes.value(host), release.result());
    });
    auto run = watch(p.run(requestFor(server, targets), CancelToken()));
    // Waiting for three calls proves the attempts overlap: with "hang" first and the clock still,
    // one-by-one attempts would stop at a single call.
    ASSERT_TRUE(spinUntil([&] { return calls == 3; }));
    clock.advance(DirectPhysicalProbe::kTcpAttemptLimit);
    ASSERT_TRUE(spinUntil([&] { return run.isDone(); }));
    EXPECT_EQ(run.value()->tcp, c.expected);
  }
}

TEST_F(DirectPhysicalProbeTest, ANameThatDoesNotResolveAndALookupThatHangs) {
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(200, {}, "Success")}; });
  auto p = probe();
  PhysicalProbeRequest request = requestFor(server);
  // loopbackOnly answers this name with an empty list, which must read as failed and not as a
  // timeout.
  request.dnsHost = QStringLiteral("nowhere.invalid");
  EXPECT_EQ(runTask(p.run(request, CancelToken()))->lines.value(0), QStringLiteral("dns=failed"));

  DirectPhysicalProbe hanging(clock, [this](QString) { return resolveAfter(release.result()); });
  auto run = watch(hanging.run(requestFor(server), CancelToken()));
  ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1; }));
  // This is the dnsTimeout set in requestFor. The completer stays pending until TearDown, so only
  // the clock can end the lookup.
  clock.advance(3s);
  ASSERT_TRUE(spinUntil([&] { return run.isDone(); }));
  EXPECT_EQ(run.value()->dns, ProbeStep::timedOut);
}

TEST_F(DirectPhysicalProbeTest, CancellingDuringTheHttpStepClosesTheClientAndGivesNone) {
  // The page sends its head and then nothing.
  TestHttpServer server([](const TestHttpRequest&) {
    return TestHttpReply{TestHttpServer::head(200, {{"Content-Length", "100"}}), false};
  });
  auto p = probe();
  CancelToken cancel;
  auto run = watch(p.run(requestFor(server), cancel));
  // Cancelling before the connection is up would test an earlier moment than the HTTP step.
  ASSERT_TRUE(spinUntil([&] { return server.openConnections() == 1; }));
  cancel.cancel();
  ASSERT_TRUE(spinUntil([&] { return run.isDone(); }));
  EXPECT_EQ(run.value(), std::nullopt);
  // The server learns of the closed socket in a later turn of the loop, so this has to spin.
  EXPECT_TRUE(spinUntil([&] { return server.openConnections() == 0; }));

  // A token cancelled before the run gives none as well, and sends nothing: the count stays at the
  // one request of the first run.
  CancelToken already;
  already.cancel();
  EXPECT_EQ(runTask(p.run(requestFor(server), already)), std::nullopt);
  EXPECT_EQ(server.requests().size(), 1);
}

TEST(DirectPhysicalProbeRules, ClassifySocketError) {
  struct Case {
    QString message;
    QString osMessage;
    std::optional<int> code;
    ProbeFailure expected;
  };
  // Text and code are weighed together in a fixed order: cannotFindHost, refused, offline, denied,
  // timedOut, other. So 111 alone is refused but loses to "Failed host lookup", "Connection
  // Refused" beats code 101, "Host unreachable" beats 13, and "permission denied, timed out" is
  // denied. Letter case does not matter. A new rule must keep this order.
  const Case cases[] = {
      {QStringLiteral("Failed host lookup: 'x'"), QString(), 111, ProbeFailure::cannotFindHost},
      {QStringLiteral("nodename nor servname provided"), QString(), std::nullopt, ProbeFailure::cannotFindHost},
      {QString(), QStringLiteral("No address associated with hostname"), std::nullopt, ProbeFailure::cannotFindHost},
      {QStringLiteral("x"), QString(), 61, ProbeFailure::refused},
      {QStringLiteral("x"), QString(), 111, ProbeFailure::refused},
      {QStringLiteral("x"), QString(), 10061, ProbeFailure::refused},
      {QStringLiteral("network unreachable"), QString(), 11001, ProbeFailure::cannotFindHost},
      {QStringLiteral("Connection Refused"), QString(), 101, ProbeFailure::refused},
      {QStringLiteral("x"), QString(), 101, ProbeFailure::offline},
      {QStringLiteral("x"), QString(), 10051, ProbeFailure::offline},
      {QStringLiteral("Host unreachable"), QString(), 13, ProbeFailure::offline},
      {QStringLiteral("x"), QString(), 13, ProbeFailure::denied},
      {QStringLiteral("x"), QString(), 1, ProbeFailure::denied},
      {QStringLiteral("x"), QStringLiteral("Permission denied"), std::nullopt, ProbeFailure::denied},
      {QStringLiteral("Connection timed out"), QString(), std::nullopt, ProbeFailure::timedOut},
      {QStringLiteral("permission denied, timed out"), QString(), std::nullopt, ProbeFailure::denied},
      {QStringLiteral("socket broke"), QString(), 104, ProbeFailure::other},
      {QString(), QString(), std::nullopt, ProbeFailure::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.message + u'|' + c.osMessage).toStdString());
    EXPECT_EQ(DirectPhysicalProbe::classifySocketError(c.message, c.osMessage, c.code), c.expected);
  }
  // The marker may stand anywhere but must be unbroken: a space inside it is not skipped.
  EXPECT_TRUE(DirectPhysicalProbe::bodyContains("xxSuccessyy", "Success"));
  EXPECT_FALSE(DirectPhysicalProbe::bodyContains("Succ ess", "Success"));
}

}  // namespace
