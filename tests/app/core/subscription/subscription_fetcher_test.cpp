/*
 * Tests DefaultSubscriptionFetcher against a fake HTTP transport: replies are queued, and the
 * request specs, returned subscriptions, failures and log lines are compared. A download passes
 * link validation, the send, and then the checks on status and body; the tests go through the
 * failure code and user text that each stage yields. fetch() makes one attempt with the identity
 * it is given, while probe() works with tighter limits and may ask a second time with the legacy
 * agent. No socket is opened and the clock is a fake.
 */
#include <gtest/gtest.h>

#include "core/subscription/default_subscription_fetcher.h"
#include "core/subscription/subscription_fetch_errors.h"
#include "core/subscription/subscription_fetch_ladder.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_http_transport.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// 8 MiB, the largest body that fetch() accepts.
constexpr qint64 kCap = 8 * 1024 * 1024;
const QString kFetcherUrl = QStringLiteral("https://sub.example.com/api/v1/client/subscribe?token=SeCrEt");
const QString kLink = QStringLiteral("vless://uuid@a.example.com:443#A");

// truncated plays the part of a transport that cut the body at maxBytes. Nothing here derives it
// from the size, so a test has to set it along with a fitting body.
HttpResult fetchReply(int status, QByteArray body, QMap<QString, QStringList> headers = {}, bool truncated = false) {
  return HttpResult{status, std::move(headers), std::move(body), truncated};
}

// The failure as (code, message); "<none>" when there was none.
std::pair<FailureCode, QString> codeAndText(const std::optional<VantorFailure>& failure) {
  if (!failure) return {FailureCode::unknown, "<none>"};
  return {failure->code(), failure->message()};
}

class FetcherTest : public ::testing::Test {
 protected:
  FetchedSubscription fetch(FetchIdentity identity = FetchIdentity::primary) {
    return runTask(fetcher.fetch(kFetcherUrl, CancelToken(), identity));
  }
  std::pair<FailureCode, QString> fetchFailure(const QString& url = kFetcherUrl) {
    return codeAndText(failureOf<VantorFailure>(fetcher.fetch(url, CancelToken(), FetchIdentity::primary)));
  }

  FakeHttpTransport transport;
  FakeDiagnosticLog log;
  FakeClock clock;
  // Its initialiser uses the members above, so it has to stay declared last. The agents differ in
  // the (clash.meta) suffix, which is how the tests tell which identity sent a request.
  DefaultSubscriptionFetcher fetcher{transport, "Vantor/1.2.0 Windows (clash.meta)", "Vantor/1.2.0 Windows", log, clock};
};

TEST_F(FetcherTest, SendsOneGetWithTheAgentHeadersAndLimits) {
  // One reply for each of the two fetches below; the call count of 2 then shows that neither sent
  // a second request.
  transport.sendCall.push(fetchReply(200, kLink.toUtf8()));
  transport.sendCall.push(fetchReply(200, kLink.toUtf8()));
  EXPECT_EQ(fetch().body, kLink);
  fetch(FetchIdentity::legacy);

  ASSERT_EQ(transport.sendCall.calls(), 2);
  const HttpRequestSpec& spec = transport.sendCall.args().at(0);
  EXPECT_EQ(spec.method, HttpMethod::get);
  EXPECT_EQ(spec.uri, QUrl(kFetcherUrl));
  const HttpHeaders headers{{"User-Agent", "Vantor/1.2.0 Windows (clash.meta)"},
                                       {"Accept", "*/*"},
                                       {"Accept-Language", "zh-CN,zh;q=0.9"},
                                       {"Accept-Encoding", "gzip"}};
  EXPECT_EQ(spec.headers, headers);
  EXPECT_EQ(spec.connectTimeout, 20s);
  EXPECT_EQ(spec.responseTimeout, 20s);
  // fetch() sets no overall deadline, unlike the 15 s of the probe below.
  EXPECT_EQ(spec.totalDeadline, std::nullopt);
  EXPECT_EQ(spec.maxBytes, kCap);
  EXPECT_EQ(transport.sendCall.args().at(1).headers.value("User-Agent"), "Vantor/1.2.0 Windows");

  transport.sendCall.push(fetchReply(200, kLink.toUtf8()));
  runTask(fetcher.probe(kFetcherUrl, std::nullopt));
  const HttpRequestSpec& probe = transport.sendCall.lastArg();
  EXPECT_EQ(probe.connectTimeout, 8s);
  EXPECT_EQ(probe.responseTimeout, 8s);
  EXPECT_EQ(probe.totalDeadline, 15s);
  // The probe asks for 64 KiB instead of 8 MiB, but sends the same headers as a primary fetch.
  EXPECT_EQ(probe.maxBytes, 64 * 1024);
  EXPECT_EQ(probe.headers, headers);
}

TEST_F(FetcherTest, RequestUrlCarriesTheAsciiHost) {
  transport.sendCall.push(fetchReply(200, kLink.toUtf8()));
  runTask(fetcher.fetch(QString::fromUtf8("https://订阅.例子.com/s?t=1"), CancelToken(), FetchIdentity::primary));
  // FullyEncoded returns the host in its ASCII form; the default format of QUrl may show the
  // Unicode one.
  EXPECT_EQ(transport.sendCall.lastArg().uri.host(QUrl::FullyEncoded), "xn--xc3ao8r.xn--fsqu00a.com");
}

TEST_F(FetcherTest, LinksRefusedBeforeAnyRequest) {
  const std::pair<QString, FailureCode> cases[] = {
      {"http://sub.example.com/x", FailureCode::fetchInsecureHttp},
      {"HTTP://sub.example.com/x", FailureCode::fetchInsecureHttp},
      {"ftp://sub.example.com/x", FailureCode::fetchBadUrl},
      {"sub.example.com/x", FailureCode::fetchBadUrl},
      {"https:///nohost", FailureCode::fetchBadUrl},
  };
  for (const auto& [url, code] : cases) EXPECT_EQ(fetchFailure(url).first, code) << url.toStdString();
  EXPECT_EQ(fetchFailure("http://x.example/").second, "订阅地址是 http 明文，请向服务商索取 https 地址");
  EXPECT_EQ(fetchFailure("ftp://x.example/").second, "订阅地址无效，需以 http:// 或 https:// 开头");

  // A token cancelled before the call ends a valid link as well, with its own code and text.
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(codeAndText(failureOf<VantorFailure>(fetcher.fetch(kFetcherUrl, cancelled, FetchIdentity::primary))),
            std::pair(FailureCode::cancelled, QString("订阅拉取已取消")));
  // Covers the whole test: neither the refused links nor the cancelled fetch got as far as the
  // transport.
  EXPECT_EQ(transport.sendCall.calls(), 0);
}

TEST_F(FetcherTest, TransportFailuresBecomeFetchFailures) {
  struct Case {
    HttpTransportException failure;
    FailureCode code;
    QString text;
  };
  // For kind other, the transport's reason is trimmed and shown when it is the Chinese text, but
  // the English one is replaced by a general sentence. The timedOut case ignores the given reason
  // and uses its fixed text.
  const Case cases[] = {
      {HttpTransportException(HttpFailureKind::offline, "", "SocketException: down"), FailureCode::fetchOffline,
       "设备没有联网，请检查网络"},
      {HttpTransportException(HttpFailureKind::timedOut, "请求超时"), FailureCode::fetchTimedOut,
       "连接订阅服务器超时，稍后再试一次"},
      {HttpTransportException(HttpFailureKind::cannotFindHost, ""), FailureCode::fetchCannotFindHost,
       "连不上订阅服务器，请确认地址没写错"},
      {HttpTransportException(HttpFailureKind::insecureRedirect, ""), FailureCode::fetchInsecureHttp,
       "订阅地址是 http 明文，请向服务商索取 https 地址"},
      {HttpTransportException(HttpFailureKind::other, " 连接被重置，请换个网络再试\n"), FailureCode::fetchTransport,
       "无法连接订阅服务器：连接被重置，请换个网络再试"},
      {HttpTransportException(HttpFailureKind::other, "Connection reset"), FailureCode::fetchTransport,
       "无法连接订阅服务器：网络连接出错，请稍后再试"},
      {HttpTransportException(HttpFailureKind::cancelled, ""), FailureCode::cancelled, "订阅拉取已取消"},
  };
  // The fake hands out one failure for each fetch, so queue and loop stay in step.
  for (const Case& c : cases) {
    transport.sendCall.pushFailure(c.failure);
    EXPECT_EQ(fetchFailure(), std::pair(c.code, c.text)) << c.failure.what();
  }
  // The detail, where there is one, follows the kind in the log but does not appear in the user
  // text. Cancelling is not logged as a network failure.
  EXPECT_TRUE(log.contains("[WARN] subscription: 订阅拉取：网络层失败（offline）：SocketException: down"));
  EXPECT_TRUE(log.contains("[WARN] subscription: 订阅拉取：网络层失败（timedOut）"));
  EXPECT_FALSE(log.contains("（cancelled）"));
}

TEST_F(FetcherTest, ResponsesThatAreNotASubscription) {
  const QMap<QString, QStringList> usageHeader{{"subscription-userinfo", {"upload=1; download=2; total=30"}}};
  struct Case {
    const char* name;
    HttpResult result;
    FailureCode code;
    QString text;
  };
  // HTML means a firewall page at 403 and at 200, even behind a BOM, but at 404 the status wins.
  // The size shown for a cut plain body comes from content-length: 20,000,000 bytes are 19.07 MiB,
  // shown as 19 MB. With gzip that header counts compressed bytes, so the message gives the 8 MB
  // that were read.
  const Case cases[] = {
      {"403 firewall page", fetchReply(403, " \r\n<!DOCTYPE html><html>blocked</html>"), FailureCode::fetchBlockedByFirewall,
       "返回的是网页而不是订阅内容，请换个网络再试"},
      {"404 page", fetchReply(404, "<html>gone</html>"), FailureCode::fetchHttpStatus, "订阅地址不存在（HTTP 404）"},
      {"portal after a BOM", fetchReply(200, "\xEF\xBB\xBF<html>login</html>"), FailureCode::fetchBlockedByFirewall,
       "返回的是网页而不是订阅内容，请换个网络再试"},
      {"500 text", fetchReply(500, "oops"), FailureCode::fetchHttpStatus, "订阅服务器返回 HTTP 500"},
      {"401", fetchReply(401, ""), FailureCode::fetchHttpStatus, "订阅地址已失效或无权访问（HTTP 401）"},
      {"blank body", fetchReply(200, " \n\t ", usageHeader), FailureCode::fetchEmpty,
       "订阅内容为空，可能是套餐已到期或地址填错了"},
      {"one byte over", fetchReply(200, QByteArray(kCap + 1, 'a'), {}, true), FailureCode::fetchTooLarge,
       "订阅内容异常地大（8 MB），已停止解析。"},
      {"cut gzip body", fetchReply(200, QByteArray(kCap + 1, 'a'), {{"content-encoding", {"gzip"}}, {"content-length", {"20000000"}}}, true),
       FailureCode::fetchTooLarge, "订阅内容异常地大（8 MB），已停止解析。"},
      {"cut plain body", fetchReply(200, QByteArray(kCap + 1, 'a'), {{"content-length", {"20000000"}}}, true),
       FailureCode::fetchTooLarge, "订阅内容异常地大（19 MB），已停止解析。"},
  };
  for (const Case& c : cases) {
    transport.sendCall.push(c.result);
    EXPECT_EQ(fetchFailure(), std::pair(c.code, c.text)) << c.name;
  }
  EXPECT_TRUE(log.contains("[WARN] subscription: 订阅拉取：返回的是网页（HTTP 403）"));
  EXPECT_TRUE(log.contains("[WARN] subscription: 订阅拉取：HTTP 500"));

  // Asks for the concrete exception type here, because kind and status code are needed and not
  // just the code and text.
  transport.sendCall.push(fetchReply(500, "x"));
  const auto status = failureOf<SubscriptionFetchException>(fetcher.fetch(kFetcherUrl, CancelToken(), FetchIdentity::primary));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind(), FetchFailureKind::httpStatus);
  EXPECT_EQ(status->statusCode(), 500);

  // A blank body is a failure that still carries the usage header. The ladder and probe() rely on
  // this to keep the primary usage when the legacy answer supplies the nodes.
  transport.sendCall.push(fetchReply(200, "  ", usageHeader));
  const auto empty = failureOf<SubscriptionFetchException>(fetcher.fetch(kFetcherUrl, CancelToken(), FetchIdentity::primary));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind(), FetchFailureKind::empty);
  ASSERT_TRUE(empty->userInfo());
  EXPECT_EQ(empty->userInfo()->total, 30);

  // Same filler as the oversized cases, one byte shorter and not marked as truncated.
  transport.sendCall.push(fetchReply(200, QByteArray(kCap, 'a')));
  EXPECT_EQ(fetch().body.size(), kCap);  // exactly the cap is fine
}

TEST_F(FetcherTest, ASuccessfulDownload) {
  // The newlines at both ends test the trimming; the one between link and status line has to
  // survive it.
  const QByteArray body = ("\n" + kLink + "\nSTATUS=↑:1GB,↓:2GB,TOT:10GB Expires: 2030-01-31\n").toUtf8();
  // The title is sent with a base64: prefix and must come out decoded, while the usage value has a
  // trailing semicolon that must not disturb total.
  transport.sendCall.push(fetchReply(200, body,
                                {{"subscription-userinfo", {"upload=1; download=2; total=3;"}},
                                 {"profile-title", {"base64:" + QString::fromLatin1(QByteArray("极速云").toBase64())}},
                                 {"profile-update-interval", {"24"}}}));
  const FetchedSubscription f = fetch();
  EXPECT_EQ(f.body, kLink + "\nSTATUS=↑:1GB,↓:2GB,TOT:10GB Expires: 2030-01-31");
  EXPECT_EQ(f.userInfo->total, 3);
  EXPECT_EQ(f.profile, (SubscriptionProfile{QString("极速云"), 24}));
  ASSERT_TRUE(f.statusInfo);
  EXPECT_EQ(f.statusInfo->expire, NodeTextExpire(NodeTextExpireDate{2030, 1, 31}));
  // The log counts the bytes as received, including the outer newlines that f.body no longer has.
  EXPECT_EQ(log.lines().last(), QString("[INFO] subscription: 订阅拉取成功：%1 字节，流量信息有，服务商名称有，正文带 STATUS 行")
                                    .arg(body.size()));

  transport.sendCall.push(fetchReply(200, "caf\xE9 node"));  // not UTF-8: read as Latin-1
  EXPECT_EQ(fetch().body, QString::fromLatin1("caf\xE9 node"));
  // Nine bytes as received; the same text in UTF-8 would take ten. The line also drops the part
  // about a STATUS line when there is none.
  EXPECT_EQ(log.lines().last(), "[INFO] subscription: 订阅拉取成功：9 字节，流量信息无，服务商名称无");
}

TEST_F(FetcherTest, CancelledWhileTheRequestRan) {
  // Keeps the reply open, so that the test can cancel after the request was sent and before it is
  // answered.
  Completer<HttpResult> gate = transport.sendCall.pushHeld();
  CancelToken token;
  auto w = watch(fetcher.fetch(kFetcherUrl, token, FetchIdentity::primary));
  // Lets the fetch get as far as the held request; without it the cancel could be seen before
  // anything was sent.
  drainPostedWork();
  token.cancel();
  // A perfectly good reply arrives after the cancel and must not turn into a result.
  gate.complete(fetchReply(200, kLink.toUtf8()));
  drainPostedWork();
  ASSERT_TRUE(w.isDone());
  // rethrowIfFailed() brings the stored failure back as an exception so that failureOf can catch
  // it.
  EXPECT_EQ(codeAndText(failureOf<VantorFailure>([&] { w.rethrowIfFailed(); })),
            std::pair(FailureCode::cancelled, QString("订阅拉取已取消")));
}

TEST_F(FetcherTest, ProbeAcceptsACutBodyAndRetriesWithTheLegacyAgent) {
  // 65,537 is one byte over 64 KiB. The truncated flag that makes fetch() fail with fetchTooLarge
  // is accepted here, and the cut body is returned whole.
  transport.sendCall.push(fetchReply(200, QByteArray(65'537, 'a'), {}, true));
  EXPECT_EQ(runTask(fetcher.probe(kFetcherUrl, std::nullopt)).body.size(), 65'537);

  // Empty for the primary agent (with usage), a list for the legacy one.
  transport.sendCall.push(fetchReply(200, "", {{"subscription-userinfo", {"total=99"}}}));
  transport.sendCall.push(fetchReply(200, kLink.toUtf8(), {{"subscription-userinfo", {"total=1"}}}));
  const FetchedSubscription combined = runTask(fetcher.probe(kFetcherUrl, std::nullopt));
  EXPECT_EQ(combined.body, kLink);
  // The body is the legacy one but the usage is the primary one: 99, not 1.
  EXPECT_EQ(combined.userInfo->total, 99);
  EXPECT_EQ(transport.sendCall.lastArg().headers.value("User-Agent"), "Vantor/1.2.0 Windows");

  // The legacy attempt fails as well: the first failure stands.
  transport.sendCall.push(fetchReply(200, "<html>"));
  transport.sendCall.pushFailure(HttpTransportException(HttpFailureKind::timedOut, "请求超时"));
  EXPECT_EQ(codeAndText(failureOf<VantorFailure>(fetcher.probe(kFetcherUrl, std::nullopt))).first,
            FailureCode::fetchBlockedByFirewall);
  // The probe writes at INFO with its own prefix, where fetch() would write a WARN line.
  EXPECT_TRUE(log.contains("[INFO] subscription: 连接检查·订阅诊断拉取：网络层失败（timedOut）"));

  // Not worth retrying, or cancelled on the second try.
  const qsizetype before = transport.sendCall.calls();
  transport.sendCall.push(fetchReply(404, ""));
  EXPECT_EQ(codeAndText(failureOf<VantorFailure>(fetcher.probe(kFetcherUrl, std::nullopt))).first,
            FailureCode::fetchHttpStatus);
  EXPECT_EQ(transport.sendCall.calls(), before + 1);
  // The empty primary reply leads to a second attempt. Cancelling that attempt is reported itself,
  // while the timeout above gave way to the first failure.
  transport.sendCall.push(fetchReply(200, ""));
  transport.sendCall.pushFailure(HttpTransportException(HttpFailureKind::cancelled, ""));
  EXPECT_EQ(codeAndText(failureOf<VantorFailure>(fetcher.probe(kFetcherUrl, std::nullopt))).first, FailureCode::cancelled);

  // With one agent only there is nothing to retry.
  DefaultSubscriptionFetcher single(transport, "Same/1", "Same/1", log, clock);
  transport.sendCall.push(fetchReply(200, ""));
  // This reply must stay unused: a retry would pick it up, the probe would succeed and the check
  // below would fail.
  transport.sendCall.push(fetchReply(200, kLink.toUtf8()));
  EXPECT_EQ(codeAndText(failureOf<VantorFailure>(single.probe(kFetcherUrl, std::nullopt))).first, FailureCode::fetchEmpty);
}

TEST(FetcherRules, BodyLooksLikeHtml) {
  // Whitespace or a complete BOM may come before the <, but two of the three BOM bytes are
  // ordinary content. After 512 spaces the < is no longer found, so the search covers a limited
  // stretch at the start, not the whole body.
  const std::pair<QByteArray, bool> cases[] = {
      {"<html>", true},          {" \t\r\n<!doctype html>", true}, {"\xEF\xBB\xBF<p>", true},
      {"\xEF\xBB<", false},      {"vless://x", false},             {"", false},
      {"   ", false},            {QByteArray(512, ' ') + "<", false},
  };
  for (const auto& [bytes, html] : cases) {
    EXPECT_EQ(DefaultSubscriptionFetcher::bodyLooksLikeHtml(bytes), html) << bytes.toStdString();
  }
  EXPECT_EQ(DefaultSubscriptionFetcher::userReason(""), "网络连接出错，请稍后再试");
  EXPECT_EQ(DefaultSubscriptionFetcher::userReason(" 请求超时 "), "请求超时");
  // The two layers differ on an empty reason: userReason() puts in the general network sentence,
  // while the error built directly from an empty text says 未知原因.
  EXPECT_EQ(SubscriptionFetchErrors::transport("").message(), "无法连接订阅服务器：未知原因");
}

}  // namespace
