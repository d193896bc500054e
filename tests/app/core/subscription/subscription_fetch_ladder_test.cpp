/*
 * Runs SubscriptionFetchLadder against a fake fetcher, parser and log to pin down when a second
 * download with the legacy identity is made and which answer wins. A run fetches as primary,
 * parses, and may then repeat both steps as legacy; usage and profile of the primary attempt
 * survive even when the legacy nodes win. Tests queue results on the fakes in the order the ladder
 * will ask for them, so a missing or extra one shifts those after it. They then compare the result
 * or failure, the calls made and the log.
 */
#include <gtest/gtest.h>

#include "core/subscription/subscription_fetch_errors.h"
#include "core/subscription/subscription_fetch_ladder.h"
#include "support/failure_of.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_subscription_fetcher.h"
#include "support/fakes/fake_subscription_parser.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;

namespace {

const QString kUrl = QStringLiteral("https://sub.example.com/s?token=abc");

// Uses the name as the id too and puts just the count into the JSON, so kThree gives [3] and lists
// of different length differ in both fields.
ParsedSubscription nodes(const QStringList& names) {
  ParsedSubscription p;
  for (const QString& n : names) p.nodes.append(NodeEntry{n, n, {}});
  p.outboundsJson = QStringLiteral("[%1]").arg(names.size());
  return p;
}

// Leaves userInfo and profile unset unless given, so a test can tell whose usage and title ended
// up in the result.
FetchedSubscription body(const QString& text, std::optional<qint64> total = std::nullopt,
                         std::optional<QString> title = std::nullopt) {
  FetchedSubscription f;
  f.body = text;
  if (total) f.userInfo = SubscriptionUserInfo{std::nullopt, std::nullopt, total, std::nullopt, false};
  if (title) f.profile = SubscriptionProfile{title, std::nullopt};
  return f;
}

const QStringList kNotice{"请下载最新客户端", "官网：example.com"};
const QStringList kThree{"香港 01", "日本 02", "美国 03"};

class LadderTest : public ::testing::Test {
 protected:
  // The 2 is the subscription's number in the log lines (第 2 份订阅). One callback counts the
  // ladder's checks, the other tells it whether this run is still the current one.
  QCoro::Task<std::optional<FetchAndParseResult>> start() {
    return SubscriptionFetchLadder::fetchAndParse(
        &fetcher, &parser, &log, kUrl, CancelToken(), [this] { ++checks; }, 2, [this] { return current; });
  }
  std::optional<FetchAndParseResult> run() { return runTask(start()); }
  // value() throws if the run did not fail, so an unexpected success also fails the test.
  FailureCode failureCode() { return failureOf<VantorFailure>(start()).value().code(); }
  QList<FetchIdentity> identities() const {
    QList<FetchIdentity> out;
    for (const auto& a : fetcher.fetchCall.args()) out << a.identity;
    return out;
  }

  FakeSubscriptionFetcher fetcher;
  FakeSubscriptionParser parser;
  FakeDiagnosticLog log;
  int checks = 0;
  bool current = true;
};

TEST_F(LadderTest, AUsablePrimaryResultIsFinal) {
  fetcher.fetchCall.push(body("links", 10));
  // One connectable node beside an informational entry is enough to stop here, with no legacy
  // request and no log line.
  parser.parseCall.push(nodes({"剩余流量：10 GB", "香港 01"}));
  const auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->parsed.nodes.size(), 2);
  EXPECT_EQ(identities(), QList<FetchIdentity>{FetchIdentity::primary});
  EXPECT_EQ(parser.parseCall.args(), QStringList{"links"});
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(LadderTest, AClientNoticeIsRetriedAndMoreNodesWin) {
  fetcher.fetchCall.push(body("notice", 50, QString("Primary Cloud")));
  fetcher.fetchCall.push(body("real list", 7));
  parser.parseCall.push(nodes(kNotice));
  parser.parseCall.push(nodes(kThree));
  const auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(identities(), (QList<FetchIdentity>{FetchIdentity::primary, FetchIdentity::legacy}));
  EXPECT_EQ(r->fetched.body, "real list");
  EXPECT_EQ(r->parsed, nodes(kThree));
  EXPECT_EQ(r->fetched.userInfo->total, 50);  // the primary usage and profile are kept
  EXPECT_EQ(r->fetched.profile->title, QString("Primary Cloud"));
  // A single download needs one check, as in the test above; with the legacy pass there are three.
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(log.lines(), QStringList{"[INFO] subscription: 第 2 份订阅：主标识拉回的像是面板公告，改用旧标识重试"});
}

TEST_F(LadderTest, TheLegacyAnswerMustHaveMoreConnectableNodes) {
  fetcher.fetchCall.push(body("notice"));
  fetcher.fetchCall.push(body("another notice"));
  parser.parseCall.push(nodes(kNotice));
  // Two nodes against two is a tie, and a tie stays with the primary answer.
  parser.parseCall.push(nodes({"a", "b"}));
  const auto r = run();
  EXPECT_EQ(r->fetched.body, "notice");
  EXPECT_TRUE(log.contains("第 2 份订阅：旧标识拉回的可连线路不比主标识多，沿用主标识的结果"));

  // Nothing connectable at first: the legacy answer with nodes replaces it.
  log.clear();
  fetcher.fetchCall.push(body("info only"));
  fetcher.fetchCall.push(body("list"));
  // A traffic line is not a connectable node, so this answer counts as zero and three nodes beat
  // it.
  parser.parseCall.push(nodes({"剩余流量：1 GB"}));
  parser.parseCall.push(nodes(kThree));
  EXPECT_EQ(run()->fetched.body, "list");
  EXPECT_TRUE(log.contains("第 2 份订阅：主标识拉回的内容没有可连线路，改用旧标识重试"));
}

TEST_F(LadderTest, RetryableFailures) {
  // The primary download is empty but names the plan; the legacy one works.
  fetcher.fetchCall.pushFailure(SubscriptionFetchErrors::empty(SubscriptionProfile{QString("P"), 12},
                                                               SubscriptionUserInfo{1, 2, 3, std::nullopt, false}));
  fetcher.fetchCall.push(body("list", 9));
  // One parse result is enough, because the empty primary download fails before the parser is
  // asked.
  parser.parseCall.push(nodes(kThree));
  const auto r = run();
  // The 3 comes from the usage carried by the failure; the 9 of the legacy answer is dropped.
  EXPECT_EQ(r->fetched.userInfo->total, 3);
  EXPECT_EQ(r->fetched.profile->title, QString("P"));
  EXPECT_TRUE(log.contains("第 2 份订阅：主标识拉回的内容用不了（fetchEmpty），改用旧标识重试"));

  // The parser fails for both agents: the primary failure is reported.
  log.clear();
  fetcher.fetchCall.push(body("a"));
  fetcher.fetchCall.push(body("b"));
  parser.parseCall.pushFailure(VantorFailure(FailureCode::noNodes, "没有节点"));
  parser.parseCall.pushFailure(VantorFailure(FailureCode::kernelParseFailed, "解析失败"));
  EXPECT_EQ(failureCode(), FailureCode::noNodes);
  EXPECT_TRUE(log.contains("第 2 份订阅：旧标识也失败（kernelParseFailed），报主标识那次的错"));

  // A primary result without nodes is kept when the legacy pass fails.
  log.clear();
  fetcher.fetchCall.push(body("notice"));
  fetcher.fetchCall.pushFailure(SubscriptionFetchErrors::timedOut());
  parser.parseCall.push(nodes(kNotice));
  // Here a parsed primary result exists to fall back on, so the legacy timeout is logged and not
  // thrown.
  EXPECT_EQ(run()->fetched.body, "notice");
  EXPECT_TRUE(log.contains("第 2 份订阅：旧标识也没拿到（fetchTimedOut），沿用主标识的结果"));
}

TEST_F(LadderTest, FailuresThatEndTheLadder) {
  // A timeout is not among the retried codes, so the ladder stops after one request.
  fetcher.fetchCall.pushFailure(SubscriptionFetchErrors::timedOut());
  EXPECT_EQ(failureCode(), FailureCode::fetchTimedOut);
  EXPECT_EQ(fetcher.fetchCall.calls(), 1);

  fetcher.fetchCall.pushFailure(SubscriptionFetchErrors::blockedByFirewall());
  // The firewall page does start a legacy pass, but cancelling that pass is reported itself,
  // unlike other legacy failures, which give way to the primary one.
  fetcher.fetchCall.pushFailure(SubscriptionFetchErrors::cancelled());
  EXPECT_EQ(failureCode(), FailureCode::cancelled);

  // Taken over after the download: no result, the parser is not asked.
  fetcher.fetchCall.push(body("x"));
  current = false;
  EXPECT_EQ(run(), std::nullopt);
  // The call history spans the whole test, so zero also shows that the two failed runs above never
  // got to the parser.
  EXPECT_EQ(parser.parseCall.calls(), 0);
}

TEST(LadderRules, RetryCodesAndClientNotices) {
  const FailureCode retried[] = {FailureCode::fetchEmpty,       FailureCode::fetchBlockedByFirewall,
                                 FailureCode::fetchTooLarge,    FailureCode::unknownSubscriptionFormat,
                                 FailureCode::noNodes,          FailureCode::kernelParseFailed,
                                 FailureCode::kernelPanic,      FailureCode::kernelOutputCorrupt,
                                 FailureCode::kernelOutputShape, FailureCode::malformedOutbounds};
  // Counting over the whole enum catches a code that is retried but not listed: ten hits, together
  // with the ten listed codes all being retried, mean the two sets are equal. The cast relies on
  // codes numbered from 0 without gaps.
  int count = 0;
  for (std::size_t i = 0; i < enumCount<FailureCode>(); ++i) {
    count += SubscriptionFetchLadder::shouldRetryWithLegacy(static_cast<FailureCode>(i)) ? 1 : 0;
  }
  EXPECT_EQ(count, 10);
  for (FailureCode c : retried) EXPECT_TRUE(SubscriptionFetchLadder::shouldRetryWithLegacy(c));

  // Upper case matches too, and in the next check one telling name out of two is enough.
  EXPECT_TRUE(SubscriptionFetchLadder::looksLikeClientNotice({"Please UPDATE your app"}));
  EXPECT_TRUE(SubscriptionFetchLadder::looksLikeClientNotice({"香港", "请使用官方客户端"}));
  EXPECT_FALSE(SubscriptionFetchLadder::looksLikeClientNotice({"香港 01", "日本 02"}));
  EXPECT_FALSE(SubscriptionFetchLadder::looksLikeClientNotice({}));
  // The same word in five entries is not read as a notice.
  EXPECT_FALSE(SubscriptionFetchLadder::looksLikeClientNotice({"下载", "下载", "下载", "下载", "下载"}));
}

}  // namespace
