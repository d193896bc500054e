/*
 * Downloads subscriptions over real TLS from servers on loopback, through IoHttpTransport and
 * DefaultSubscriptionFetcher, and checks both ends: what the server received and what the caller
 * gets back. A custom resolver sends host names to loopback and certificates come from a shared
 * test authority, so no outside network is needed. The fixture also collects log lines, which like
 * the failure texts must not reveal the subscription's address. One test swaps in a fake clock to
 * reach the response limit, one also goes through a CONNECT proxy, and the last puts the fetch
 * ladder on top with a fake parser.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/model/app_info.h"
#include "core/net/io_http_transport.h"
#include "core/subscription/default_subscription_fetcher.h"
#include "core/subscription/subscription_fetch_ladder.h"
#include "core/subscription/subscription_url.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_subscription_parser.h"
#include "support/net/loopback_peers.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;


// The subscription's host, path and token: none may reach a log line or a failure text.
const QString kHost = QStringLiteral("Panel.Example.test");
const QString kPath = QStringLiteral("/api/v1/client/subscribe");
const QString kToken = QStringLiteral("Tok3nSecret");

// The names of the request's header lines, in the order they arrived.
QByteArrayList headerNames(const TestHttpRequest& req) {
  QByteArrayList names;
  // Splitting at the newline leaves a carriage return at the end of a line, which does not matter
  // because just the part before the first colon is kept.
  const QList<QByteArray> lines = req.head.split('\n');
  // Starts at 1 to skip the request line; blank lines at the end have no colon and drop out.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines.at(i).indexOf(':');
    if (colon > 0) names << lines.at(i).left(colon);
  }
  return names;
}

// Ends in a newline, which the fetcher trims, so the tests compare bodies with trimmed().
const QByteArray kList = "vless://uuid@a.example.com:443#HK\ntrojan://pw@b.example.com:443#JP\n";


class FetcherOverHttps : public ::testing::Test {
 protected:
  // Every host name resolves to loopback, except names under ".invalid".
  static HttpClientFactory factory() {
    // Each call makes a new client that accepts certificates of the test authority. Returning
    // nullopt for .invalid makes name resolution fail without asking a real DNS server.
    return [] {
      auto client = std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration());
      client->setHostResolver([](const QString& host) -> std::optional<QHostAddress> {
        if (host.endsWith(u".invalid")) return std::nullopt;
        return QHostAddress(QHostAddress::LocalHost);
      });
      return client;
    };
  }

  static TestCertificate certificateFor(QStringList names) { return sharedTestAuthority().issue(names); }

  // Each arg() call fills the lowest markers left: host, port, then path and token together. The
  // default host keeps its capitals although the certificates are issued for the lower-case name.
  QString link(const TestHttpServer& server, const QString& host = kHost) const {
    return QStringLiteral("https://%1:%2%3?token=%4").arg(host).arg(server.port()).arg(kPath, kToken);
  }

  FetchedSubscription fetch(const QString& url, FetchIdentity identity = FetchIdentity::primary) {
    return runTask(fetcher.fetch(url, CancelToken(), identity));
  }

  // value() throws if the fetch succeeded, so a missing failure cannot pass unnoticed.
  SubscriptionFetchException fetchFailure(const QString& url) {
    return failureOf<SubscriptionFetchException>(fetcher.fetch(url, CancelToken(), FetchIdentity::primary)).value();
  }

  // Neither the log nor the failure names the subscription's address.
  void expectNoSecrets(const SubscriptionFetchException& e) {
    // Gathers the places where an address could show up: the log so far, the message, the optional
    // detail and what(). The comparison ignores case because the host is lower-cased on its way to
    // the wire.
    QString everything = log.lines().join(u'\n') + e.message() + e.detail().value_or(QString()) +
                         QString::fromUtf8(e.what());
    // The path is tried without its leading slash, and "subscribe" alone catches a path that was
    // cut down to its last part.
    for (const QString& secret : {kHost, kPath.mid(1), kToken, QStringLiteral("subscribe")}) {
      EXPECT_FALSE(everything.contains(secret, Qt::CaseInsensitive)) << everything.toStdString();
    }
  }

  // Members are built in the order they are declared. The transport's initialiser uses clock, and
  // the fetcher's uses the members above it, so the fetcher has to stay last.
  AppInfo app{"1.2.0", "", "", "windows"};
  QtClock clock;
  FakeDiagnosticLog log;
  IoHttpTransport transport{clock, factory()};
  DefaultSubscriptionFetcher fetcher{transport, app.userAgent(), app.legacyUserAgent(), log, clock};
};

// Links the rules accept but a strict URL parser refuses still download; the
// request line shows what goes on the wire.
TEST_F(FetcherOverHttps, EveryAcceptedLinkReachesTheServer) {
  // One server answers all four links in turn, so the newest entry in its request list belongs to
  // the link just fetched.
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(200, {}, kList)}; },
                        certificateFor({kHost.toLower()}));
  const QString origin = QStringLiteral("https://%1:%2").arg(kHost).arg(server.port());
  // %50 and %45 are an encoded P and E. They look like markers to arg(), but it replaces the
  // lowest-numbered one, which is %1, and leaves them alone.
  const QString encodedHostOrigin = QStringLiteral("https://%50anel.%45xample.test:%1").arg(server.port());
  // Characters that a request target may not hold are encoded (| becomes %7C). The stray %zz gets
  // its percent sign encoded and becomes %25zz, while valid escapes such as %E4%B8%AD pass
  // unchanged and are not encoded twice.
  const std::pair<QString, QByteArray> cases[] = {
      {origin + "/sub?target=clash&url=https://a.example/1|https://b.example/2",
       "GET /sub?target=clash&url=https://a.example/1%7Chttps://b.example/2 HTTP/1.1"},
      {origin + R"(/{a}/"b"/`c`/^/\/d?k={v}&q="w"&r=`^\)",
       "GET /%7Ba%7D/%22b%22/%60c%60/%5E/%5C/d?k=%7Bv%7D&q=%22w%22&r=%60%5E%5C HTTP/1.1"},
      {origin + "/%zz?q=%zz&r=%E4%B8%AD", "GET /%25zz?q=%25zz&r=%E4%B8%AD HTTP/1.1"},
      {encodedHostOrigin + "/s?token=1", "GET /s?token=1 HTTP/1.1"},
  };
  for (const auto& [url, requestLine] : cases) {
    SCOPED_TRACE(url.toStdString());
    // Settles first that the link rules accept this link, so a failure after it lies in the
    // download.
    ASSERT_TRUE(SubscriptionUrl::tryValidate(url));
    EXPECT_EQ(fetch(url).body, QString::fromUtf8(kList).trimmed());
    const TestHttpRequest& req = server.requests().last();
    EXPECT_EQ(req.head.left(req.head.indexOf("\r\n")), requestLine);
  }
  // The last link had the encoded host; the header shows it decoded and in lower case.
  EXPECT_EQ(server.requests().last().header("Host"), "panel.example.test:" + QByteArray::number(server.port()));
}

TEST_F(FetcherOverHttps, ReadsBodyHeadersAndStatusLinesOfAGzipResponse) {
  // The expiry in this line differs from the one in the usage header, so the checks can see that
  // both are kept apart.
  const QByteArray body = "STATUS=↑:1.5GB,↓:2GB,TOT:100GB Expires: 2030-01-31\n" + kList;
  const Headers headers{
      {"Content-Encoding", "gzip"},
      {"Subscription-Userinfo", "upload=1024; download=2048; total=0; expire=4102444800;"},
      {"profile-update-interval", "24"},
      {"Content-Disposition", "attachment; filename*=UTF-8''%E6%9E%81%E9%80%9F%E4%BA%91.yaml"},
  };
  TestHttpServer server(
      [&](const TestHttpRequest&) {
        return TestHttpReply{TestHttpServer::response(200, headers, TestHttpServer::gzip(body))};
      },
      certificateFor({kHost.toLower()}));

  const FetchedSubscription f = fetch(link(server));
  EXPECT_EQ(f.body, QString::fromUtf8(body).trimmed());
  ASSERT_TRUE(f.userInfo);
  EXPECT_EQ(f.userInfo->upload, 1024);
  EXPECT_EQ(f.userInfo->download, 2048);
  // total=0 gives no total rather than a quota of zero bytes.
  EXPECT_EQ(f.userInfo->total, std::nullopt);
  // The header counts seconds and the time point milliseconds: 4,102,444,800 times 1,000.
  EXPECT_EQ(f.userInfo->expire, timeFromEpochMs(4'102'444'800'000));
  // The name is the percent-decoded file name without its .yaml ending, and 24 comes from the
  // interval header.
  EXPECT_EQ(f.profile, (SubscriptionProfile{QString("极速云"), 24}));
  ASSERT_TRUE(f.statusInfo);
  EXPECT_EQ(f.statusInfo->expire, NodeTextExpire(NodeTextExpireDate{2030, 1, 31}));

  const TestHttpRequest& req = server.requests().value(0);
  EXPECT_EQ(req.target, (kPath + "?token=" + kToken).toUtf8());
  EXPECT_EQ(req.header("User-Agent"), "Vantor/1.2.0 Windows (clash.meta)");
  EXPECT_EQ(req.header("Accept"), "*/*");
  EXPECT_EQ(req.header("Accept-Language"), "zh-CN,zh;q=0.9");
  EXPECT_EQ(req.header("Accept-Encoding"), "gzip");
  // Compares the exact order as well as the set. Host comes first and Connection last, around the
  // four headers checked above.
  EXPECT_EQ(headerNames(req), (QByteArrayList{"Host", "User-Agent", "Accept", "Accept-Language", "Accept-Encoding",
                                              "Connection"}));
  // The empty exception adds no address of its own, so this call checks the log of a successful
  // fetch.
  expectNoSecrets(SubscriptionFetchException(FetchFailureKind::transport, ""));
}

TEST_F(FetcherOverHttps, BadAnswersGiveTheirKindAndText) {
  // One byte above the 8 MiB limit.
  const QByteArray big(8 * 1024 * 1024 + 1, 'a');
  struct Case {
    const char* path;
    QByteArray reply;
    FetchFailureKind kind;
    QString text;
  };
  // An HTML body gives blockedByFirewall at 403 but httpStatus at 404, so the status decides
  // there. The 302 points from https to http and must be refused, not followed.
  const Case cases[] = {
      {"/firewall", TestHttpServer::response(403, {{"Content-Type", "text/html"}}, "\n  <!DOCTYPE html><html>no</html>"),
       FetchFailureKind::blockedByFirewall, "返回的是网页而不是订阅内容，请换个网络再试"},
      {"/empty", TestHttpServer::response(200, {{"subscription-userinfo", "total=1073741824"}}, ""),
       FetchFailureKind::empty, "订阅内容为空，可能是套餐已到期或地址填错了"},
      {"/big", TestHttpServer::response(200, {}, big), FetchFailureKind::tooLarge,
       "订阅内容异常地大（8 MB），已停止解析。"},
      {"/gone", TestHttpServer::response(404, {}, "<html>404</html>"), FetchFailureKind::httpStatus,
       "订阅地址不存在（HTTP 404）"},
      {"/plain", TestHttpServer::response(302, {{"Location", "http://panel.example.test/x"}}),
       FetchFailureKind::insecureHttp, "订阅地址是 http 明文，请向服务商索取 https 地址"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh server. Its handler holds c by reference, which is fine because the
    // server is gone before the loop moves on.
    TestHttpServer server(
        [&](const TestHttpRequest&) { return TestHttpReply{c.reply}; }, certificateFor({kHost.toLower()}));
    const SubscriptionFetchException e =
        fetchFailure(QStringLiteral("https://%1:%2%3?token=%4").arg(kHost).arg(server.port()).arg(c.path, kToken));
    EXPECT_EQ(e.kind(), c.kind) << c.path;
    EXPECT_EQ(e.message(), c.text) << c.path;
    expectNoSecrets(e);
  }
}

TEST_F(FetcherOverHttps, ConnectionFailuresGiveTheirKindAndText) {
  // Valid from 48 to 24 hours ago, so the certificate ran out a day ago.
  TestHttpServer expired([](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(200, {}, "x")}; },
                         sharedTestAuthority().issue({kHost.toLower()}, -48h, -24h));
  SubscriptionFetchException e = fetchFailure(link(expired));
  EXPECT_EQ(e.kind(), FetchFailureKind::transport);
  EXPECT_EQ(e.message(), "无法连接订阅服务器：服务器证书已过期或尚未生效，请确认设备日期和时间准确，或联系服务商");
  expectNoSecrets(e);
  EXPECT_TRUE(log.contains("[WARN] subscription: 订阅拉取：网络层失败（other）：TlsCertificateError"));

  // The resolver has no answer for the .invalid suffix. Path and token are still in the link, so a
  // leak would show in the check below.
  e = fetchFailure(QStringLiteral("https://%1.invalid%2?token=%3").arg(kHost, kPath, kToken));
  EXPECT_EQ(e.kind(), FetchFailureKind::cannotFindHost);
  EXPECT_EQ(e.message(), "连不上订阅服务器，请确认地址没写错");
  expectNoSecrets(e);

  // Nothing should be listening on this port; a refused connection is reported with the same kind
  // as an unknown host.
  e = fetchFailure(QStringLiteral("https://%1:%2%3?token=%4").arg(kHost).arg(freeLoopbackPort()).arg(kPath, kToken));
  EXPECT_EQ(e.kind(), FetchFailureKind::cannotFindHost);
  expectNoSecrets(e);
}

TEST_F(FetcherOverHttps, AStalledServerTimesOutOnTheFetchersClock) {
  // The fixture's transport runs on the real clock, so this test builds its own transport and
  // fetcher on one fake clock.
  FakeClock fake;
  IoHttpTransport timedTransport(fake, factory());
  DefaultSubscriptionFetcher timed(timedTransport, app.userAgent(), app.legacyUserAgent(), log, fake);
  // The server takes the request and never answers. Its arrival means the
  // client's connection was ready before it, so the response limit runs from
  // a fake time the test knows (an answer's head would reach the client at
  // some later, unknown one).
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply{QByteArray(), false}; },
                        certificateFor({kHost.toLower()}));
  // watch() starts the fetch without waiting for its end, which leaves the test free to move the
  // clock.
  auto w = watch(timed.fetch(link(server), CancelToken(), FetchIdentity::primary));
  ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1; }));
  // 19 s is just short of the 20 s limit, and the one second added next reaches it.
  fake.advance(19s);
  EXPECT_FALSE(w.isDone());
  fake.advance(1s);
  // The failure still has to travel through the event loop, so the test spins until it arrives.
  ASSERT_TRUE(spinUntil([&] { return w.isDone(); }));
  const auto timedOut = failureOf<SubscriptionFetchException>([&] { w.value(); });
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(timedOut->kind(), FetchFailureKind::timedOut);
  EXPECT_EQ(timedOut->message(), "连接订阅服务器超时，稍后再试一次");
  expectNoSecrets(*timedOut);
}

TEST_F(FetcherOverHttps, ANonAsciiHostReachesTheServerInAsciiForm) {
  const QString host = QString::fromUtf8("订阅.例子.test");
  const QString ascii = QStringLiteral("xn--xc3ao8r.xn--fsqu00a.test");
  // The certificate carries the ASCII name, so the TLS name check has to use that form as well.
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(200, {}, kList)}; },
                        certificateFor({ascii}));
  fetch(link(server, host));
  EXPECT_EQ(server.requests().value(0).header("Host"), (ascii + ":" + QString::number(server.port())).toUtf8());

  // Through the proxy selector, the CONNECT line names the ASCII host too.
  ConnectProxyServer proxy;
  // Tunnels go to the server's port whatever name they ask for, so the proxy needs no name lookup
  // for the test host.
  proxy.routeAllTo(server.port());
  // The selector answers in the PAC style. Its lambda refers to proxy, which is declared earlier
  // and therefore outlives this transport.
  IoHttpTransport proxied(clock, factory(), [&](const QUrl&) { return QStringLiteral("PROXY 127.0.0.1:%1").arg(proxy.port()); });
  DefaultSubscriptionFetcher viaProxy(proxied, app.userAgent(), app.legacyUserAgent(), log, clock);
  runTask(viaProxy.fetch(link(server, host), CancelToken(), FetchIdentity::primary));
  EXPECT_EQ(proxy.targets(), QList<QByteArray>{(ascii + ":" + QString::number(server.port())).toUtf8()});
}

TEST_F(FetcherOverHttps, TheLadderAsksWithThePrimaryAgentThenTheLegacyOne) {
  // The panel answers an agent it does not know with a notice node.
  TestHttpServer server(
      [](const TestHttpRequest& req) {
        const bool legacy = !req.header("User-Agent").contains("clash.meta");
        const Headers headers{{"subscription-userinfo", legacy ? "total=1" : "upload=5; total=2048"}};
        return TestHttpReply{TestHttpServer::response(200, headers, legacy ? kList : "vless://x@y:1#请更新客户端")};
      },
      certificateFor({kHost.toLower()}));
  FakeSubscriptionParser parser;
  // The parser is a fake and does not read the bodies, so its results are queued by hand to match
  // the two answers: one notice node, then two real ones.
  parser.parseCall.push(ParsedSubscription{{NodeEntry{"n", "请更新客户端", {}}}, "[{}]", {}, {}});
  parser.parseCall.push(ParsedSubscription{{NodeEntry{"a", "HK", {}}, NodeEntry{"b", "JP", {}}}, "[{},{}]", {}, {}});
  // The callbacks are a check that does nothing and a run that stays current.
  const auto r = runTask(SubscriptionFetchLadder::fetchAndParse(&fetcher, &parser, &log, link(server), CancelToken(),
                                                                [] {}, 1, [] { return true; }));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->parsed.nodes.size(), 2);
  // Two connectable nodes beat the notice, so the body is the legacy one although the usage below
  // is not.
  EXPECT_EQ(r->fetched.body, QString::fromUtf8(kList).trimmed());
  EXPECT_EQ(r->fetched.userInfo->total, 2048);  // usage of the primary answer
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "Vantor/1.2.0 Windows (clash.meta)");
  EXPECT_EQ(server.requests().at(1).header("User-Agent"), "Vantor/1.2.0 Windows");
}

}  // namespace
