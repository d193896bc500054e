/*
 * Exercises the decisions of ConnectionCheckRules that need no network: reading a connection
 * snapshot, choosing the local network and subscription rows, deciding whether to probe a
 * subscription, and picking the lines to test. Small builders supply a healthy baseline, and a
 * case changes only what it is about. Time is a parameter fixed to noon in Shanghai on 1 March
 * 2026, so the results do not depend on when the tests run.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <limits>
#include <stdexcept>

#include "core/model/subscription_fetch_exception.h"
#include "core/runtime/connection_check_rules.h"
#include "support/qt_printers.h"
#include "support/scoped_time_zone.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// Sizes are counted in units of 2^30 bytes, although the rows print them as "GB".
constexpr qint64 kGiB = qint64(1) << 30;
// The host that the captive page is requested from. A redirect that stays on it is not taken for a
// login portal.
const QString kCaptiveHost = QStringLiteral("captive.example");

// 2026-03-01 12:00 in Shanghai.
TimePoint noon() { return timeFromEpochMs(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone("Asia/Shanghai")).toMSecsSinceEpoch()); }
// A full hour on a day of March 2026. The zone is named explicitly, so the instant is the same on
// any machine.
TimePoint shanghai(int day, int hour) {
  return timeFromEpochMs(QDateTime(QDate(2026, 3, day), QTime(hour, 0), QTimeZone("Asia/Shanghai")).toMSecsSinceEpoch());
}

// A subscription with nothing wrong: it has a URL and lines, no error, and was refreshed at noon.
// With the default arguments it gives shouldProbeSubscription no reason to probe, which the
// negative cases below rely on.
CheckSubscriptionFacts facts(std::optional<SubscriptionUserInfo> info = std::nullopt, bool fresh = true) {
  CheckSubscriptionFacts f;
  f.subscriptionCount = 1;
  f.connectableCount = 4;
  f.subscriptionId = QStringLiteral("sub-1");
  f.url = QStringLiteral("https://panel.example/s");
  f.userInfo = info;
  f.userInfoFresh = fresh;
  f.lastRefreshedAt = noon();
  return f;
}

// Puts the whole usage into the second field and zero into the first, so the used amount equals
// the argument. The closing flag stays false; the "never expires" case is the one that sets it.
SubscriptionUserInfo usage(qint64 used, qint64 total, std::optional<TimePoint> expire = std::nullopt) {
  return SubscriptionUserInfo{0, used, total, expire, false};
}

// The TCP step is left unset by default, as in a probe that ended with an HTTP answer and did not
// try it.
PhysicalProbeResult probe(CaptiveHttp http, ProbeStep dns = ProbeStep::ok, std::optional<ProbeStep> tcp = std::nullopt) {
  PhysicalProbeResult p;
  p.dns = dns;
  p.http = http;
  p.tcp = tcp;
  return p;
}

// Takes the marker before the location, the reverse of the struct, so that a case can set the
// marker without naming a redirect target.
CaptiveHttpReply reply(int status, bool marker = false, std::optional<QString> location = std::nullopt) {
  return CaptiveHttpReply{status, location, marker};
}

}  // namespace

TEST(ConnectionCheckDecisions, PhaseAndLastFailureOfASnapshot) {
  ConnectionSnapshot off;
  // An empty note is the plain switched-off state, with no failure to report.
  off.note = QString();
  EXPECT_EQ(ConnectionCheckRules::checkPhaseOf(off), CheckPhase::disconnected);
  EXPECT_EQ(ConnectionCheckRules::lastFailureOf(off), std::nullopt);
  ConnectionSnapshot dropped;
  // No failure object is set here: the note alone turns the switched-off snapshot into a failed
  // one and yields tunnelDroppedBySystem.
  dropped.note = QStringLiteral("连接被系统断开");
  EXPECT_EQ(ConnectionCheckRules::checkPhaseOf(dropped), CheckPhase::failed);
  EXPECT_EQ(ConnectionCheckRules::lastFailureOf(dropped), FailureCode::tunnelDroppedBySystem);
  ConnectionSnapshot failed;
  // When a failure object is present, its own code is returned as it is.
  failed.failure = std::make_shared<VantorFailure>(FailureCode::coreMissing, QStringLiteral("x"));
  EXPECT_EQ(ConnectionCheckRules::lastFailureOf(failed), FailureCode::coreMissing);
  ConnectionSnapshot retrying;
  retrying.phase = ConnectionLayerPhase::connecting;
  EXPECT_EQ(ConnectionCheckRules::checkPhaseOf(retrying), CheckPhase::connecting);
  // The layer still says connecting, but waiting for the next attempt means that the last one
  // failed, so the check must not treat it as a busy phase.
  retrying.reconnectWait = ReconnectWait{};
  EXPECT_EQ(ConnectionCheckRules::checkPhaseOf(retrying), CheckPhase::failed);

  // The slot names the row that a failure belongs to. A duplicate subscription says nothing about
  // the connection and therefore has none.
  EXPECT_EQ(ConnectionCheckRules::failureSlot(FailureCode::noNetwork), CheckSlot::localNetwork);
  EXPECT_EQ(ConnectionCheckRules::failureSlot(FailureCode::noNodes), CheckSlot::subscriptions);
  EXPECT_EQ(ConnectionCheckRules::failureSlot(FailureCode::nodeNotInSubscription), CheckSlot::currentNode);
  EXPECT_EQ(ConnectionCheckRules::failureSlot(FailureCode::platformCallFailed), CheckSlot::proxy);
  EXPECT_EQ(ConnectionCheckRules::failureSlot(FailureCode::duplicateSubscription), std::nullopt);
}

TEST(ConnectionCheckDecisions, LocalNetworkRow) {
  struct Case {
    const char* name;
    PlatformKind kind;
    std::optional<PhysicalProbeResult> probe;
    std::optional<NetworkSnapshot> network;
    const char* code;
  };
  // A system report of no network beats the probe: the first case pairs it with a probe that
  // passed and still expects net.none.
  const NetworkSnapshot none{NetworkKind::none, false, false, std::nullopt};
  // A 302 counts as a portal only if it leaves the captive host, compared without regard to case.
  // A 204 is a portal too, because the genuine page would carry the marker. With a failed HTTP
  // step the DNS and TCP steps decide: DNS failed but TCP fine gives net.dns, while TCP timing out
  // gives net.noInternet. A denied probe has its own row on the fallback platform but reads as no
  // internet on Windows.
  const std::vector<Case> cases = {
      {"no network", PlatformKind::windows, probe(reply(200, true)), none, "net.none"},
      {"no probe", PlatformKind::windows, std::nullopt, std::nullopt, "net.inferred"},
      {"302 elsewhere", PlatformKind::windows, probe(reply(302, false, "http://login.wifi/")), std::nullopt, "net.portal"},
      {"302 to the captive host itself", PlatformKind::windows,
       probe(reply(302, false, "http://Captive.Example/x"), ProbeStep::ok, ProbeStep::ok), std::nullopt, "net.okIpOnly"},
      {"204 without the marker", PlatformKind::windows, probe(reply(204)), std::nullopt, "net.portal"},
      {"511", PlatformKind::windows, probe(reply(511)), std::nullopt, "net.portal"},
      {"200 with the marker", PlatformKind::windows, probe(reply(200, true)), std::nullopt, "net.ok"},
      {"403", PlatformKind::windows, probe(reply(403)), std::nullopt, "net.blocked"},
      {"DNS failed, TCP ok", PlatformKind::windows, probe(CaptiveHttpFailure{ProbeFailure::cannotFindHost}, ProbeStep::failed, ProbeStep::ok), std::nullopt, "net.dns"},
      {"TCP timed out", PlatformKind::windows, probe(CaptiveHttpFailure{ProbeFailure::timedOut}, ProbeStep::ok, ProbeStep::timedOut), std::nullopt, "net.noInternet"},
      {"denied on Windows", PlatformKind::windows, probe(CaptiveHttpFailure{ProbeFailure::denied}, ProbeStep::ok, ProbeStep::denied), std::nullopt, "net.noInternet"},
      {"denied on the fallback platform", PlatformKind::fake, probe(CaptiveHttpFailure{ProbeFailure::denied}), std::nullopt, "net.denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConnectionCheckRules::localNetworkRow(c.kind, c.probe, c.network, kCaptiveHost).code, QString::fromLatin1(c.code));
  }
}

TEST(ConnectionCheckDecisions, SubscriptionRow) {
  // subscriptionRow takes no zone, so expiry dates follow the local one. In UTC, 5 March 01:00 in
  // Shanghai is still 4 March, which would change both the printed date and the count of days
  // left.
  ScopedTimeZone zone("Asia/Shanghai");
  const TimePoint now = noon();
  // A successful fetch whose answer held no usage figures, so the stored ones still have to be
  // judged.
  const SubscriptionProbeOutcome fetchedBare = SubscriptionProbeFetched{};
  struct Case {
    const char* name;
    CheckSubscriptionFacts facts;
    std::optional<SubscriptionProbeOutcome> outcome;
    const char* code;
    // The row's text is compared only where the wording carries a computed amount or date.
    const char* detail;  // empty: not checked
  };
  auto noSubs = facts();
  noSubs.subscriptionCount = 0;
  auto refreshError = facts();
  refreshError.lastError = QStringLiteral("timeout");
  // Usage and expiry are unknown, and only the closing flag says that the plan has no end, so the
  // row shows no remaining amount.
  auto never = facts(SubscriptionUserInfo{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true});
  // Days are counted by the calendar, not in spans of 24 hours: from noon on the 1st, 23:00 on the
  // 4th is 3 days ahead and warns, while 01:00 on the 5th, two hours later, is 4 days ahead and
  // does not. Amounts round to one decimal with halves going up, so 3.25 prints as 3.3. Stale
  // figures only allow a "maybe" verdict, where fresh ones state that the plan has expired.
  const std::vector<Case> cases = {
      {"none", noSubs, std::nullopt, "sub.none", ""},
      {"95 of 100 GiB", facts(usage(95 * kGiB, 100 * kGiB)), std::nullopt, "sub.low", "流量不足 · 剩余 5 GB"},
      {"3.456 GiB left", facts(usage(100 * kGiB - qint64(3.456 * kGiB), 100 * kGiB)), std::nullopt, "sub.low", "流量不足 · 剩余 3.5 GB"},
      {"3.25 GiB left", facts(usage(100 * kGiB - qint64(3.25 * kGiB), 100 * kGiB)), std::nullopt, "sub.low", "流量不足 · 剩余 3.3 GB"},
      {"expiry later today", facts(usage(0, 100 * kGiB, shanghai(1, 20))), std::nullopt, "sub.expiring", "即将到期 · 2026-03-01"},
      {"expiry earlier today, fresh", facts(usage(0, 100 * kGiB, shanghai(1, 8))), std::nullopt, "sub.expired", ""},
      {"expiry earlier today, stale", facts(usage(0, 100 * kGiB, shanghai(1, 8)), false), std::nullopt, "sub.maybeExpired", ""},
      {"3 days ahead", facts(usage(0, 100 * kGiB, shanghai(4, 23))), std::nullopt, "sub.expiring", ""},
      {"4 days ahead", facts(usage(0, 100 * kGiB, shanghai(5, 1))), std::nullopt, "sub.ok", "剩余 100 GB · 2026-03-05 到期"},
      {"never expires, usage unknown", never, std::nullopt, "sub.ok", "长期有效"},
      {"401", facts(), SubscriptionProbeFailed{FetchFailureKind::httpStatus, 401}, "sub.revoked", ""},
      {"403", facts(), SubscriptionProbeFailed{FetchFailureKind::httpStatus, 403}, "sub.revoked", ""},
      {"404", facts(), SubscriptionProbeFailed{FetchFailureKind::httpStatus, 404}, "sub.notFound", ""},
      {"empty", facts(), SubscriptionProbeFailed{FetchFailureKind::empty}, "sub.empty", ""},
      {"a web page", facts(), SubscriptionProbeFailed{FetchFailureKind::blockedByFirewall}, "sub.html", ""},
      {"certificate date", facts(), SubscriptionProbeFailed{FetchFailureKind::transport, std::nullopt, true}, "sub.certDate", ""},
      {"plain http", facts(), SubscriptionProbeFailed{FetchFailureKind::insecureHttp}, "sub.insecure", ""},
      {"refresh error, no probe", refreshError, std::nullopt, "sub.fetchFailed", ""},
      // A probe whose answer carries no usage does not hide stale news of a plan that is over.
      {"stale expired, bare fetch", facts(usage(0, 100 * kGiB, shanghai(1, 8)), false), fetchedBare, "sub.maybeExpired", ""},
      {"stale used up, bare fetch", facts(usage(100 * kGiB, 100 * kGiB), false), fetchedBare, "sub.maybeExhausted", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckRow r = ConnectionCheckRules::subscriptionRow(c.facts, now, c.outcome);
    EXPECT_EQ(r.code, QString::fromLatin1(c.code));
    if (*c.detail) {
      EXPECT_EQ(r.detail, QString::fromUtf8(c.detail));
    }
  }
  // Kept out of the table because it checks the advice, which has to contain the status number.
  const CheckRow status500 = ConnectionCheckRules::subscriptionRow(
      facts(), now, SubscriptionProbeFailed{FetchFailureKind::httpStatus, 500});
  EXPECT_EQ(status500.code, QStringLiteral("sub.fetchFailed"));
  EXPECT_EQ(status500.advice, QStringLiteral("订阅服务器返回 HTTP 500，已有线路照常能用。"));
  // (2^63 - 1) / 2^30 rounds to 2^33 = 8589934592. Whole amounts print without a decimal, even at
  // the top of the range.
  EXPECT_EQ(ConnectionCheckRules::gigabytes(std::numeric_limits<qint64>::max()), QStringLiteral("8589934592"));
}

TEST(ConnectionCheckDecisions, ProbeErrorsAndWhenToProbe) {
  // The argument is taken by value as its concrete type, so the exception pointer holds the full
  // exception and not a sliced base.
  const auto outcome = [](auto error) { return ConnectionCheckRules::probeOutcomeOfError(std::make_exception_ptr(error)); };
  // The exception is given only a kind and this message, yet the outcome must carry the
  // certificate-date mark, so the wording is part of what is tested.
  const auto cert = outcome(SubscriptionFetchException(
      FetchFailureKind::transport, QStringLiteral("连接失败：服务器证书已过期或尚未生效，请确认设备日期和时间准确，或联系服务商")));
  EXPECT_EQ(cert, (SubscriptionProbeFailed{FetchFailureKind::transport, std::nullopt, true}));
  EXPECT_EQ(outcome(SubscriptionFetchException(FetchFailureKind::httpStatus, QStringLiteral("x"), 502)),
            (SubscriptionProbeFailed{FetchFailureKind::httpStatus, 502, false}));
  // A cancelled probe yields no outcome at all, so stopping a check is not shown as a subscription
  // problem.
  EXPECT_EQ(outcome(VantorFailure(FailureCode::cancelled, QStringLiteral("取消"))), std::nullopt);
  // Exceptions of other types fall back to a transport failure without the certificate mark.
  EXPECT_EQ(outcome(std::runtime_error("boom")), (SubscriptionProbeFailed{FetchFailureKind::transport, std::nullopt, false}));

  const TimePoint now = noon();
  // The defaults describe a disconnected device with no earlier probe, escalation or failure, so a
  // call names only what it changes.
  const auto should = [&](CheckSubscriptionFacts f, bool probed = false, bool escalation = false,
                          std::optional<FailureCode> last = std::nullopt, bool netFailed = false,
                          CheckPhase phase = CheckPhase::disconnected) {
    return ConnectionCheckRules::shouldProbeSubscription(f, probed, escalation, last, netFailed, now, phase);
  };
  // From here to the failed network, a single obstacle is combined with escalation = true, which
  // shows that the obstacles outrank it: already probed, no URL, connection in progress, refresh
  // running, local network down.
  EXPECT_FALSE(should(facts(), true, true));
  auto noUrl = facts();
  noUrl.url = QString();
  EXPECT_FALSE(should(noUrl, false, true));
  EXPECT_FALSE(should(facts(), false, true, std::nullopt, false, CheckPhase::connecting));
  auto refreshing = facts();
  refreshing.refreshing = true;
  EXPECT_FALSE(should(refreshing, false, true));
  EXPECT_FALSE(should(facts(), false, true, std::nullopt, true));
  // With no obstacle left, escalation alone is enough, even for fresh facts.
  EXPECT_TRUE(should(facts(), false, true));
  auto neverRefreshed = facts();
  neverRefreshed.lastRefreshedAt.reset();
  // Without escalation a doubt about the subscription itself is needed: never refreshed, stale
  // figures, a used-up plan or a last failure such as planExpired. A missing core is not the
  // subscription's fault and does not count.
  EXPECT_TRUE(should(neverRefreshed));
  EXPECT_TRUE(should(facts(usage(0, kGiB), false)));
  EXPECT_TRUE(should(facts(usage(kGiB, kGiB))));
  EXPECT_TRUE(should(facts(), false, false, FailureCode::planExpired, false, CheckPhase::failed));
  EXPECT_FALSE(should(facts(), false, false, FailureCode::coreMissing, false, CheckPhase::failed));
  EXPECT_FALSE(should(facts(usage(0, kGiB))));
}

TEST(ConnectionCheckDecisions, CandidatesPreferTheTargetsSubscriptionAndRegions) {
  CheckLineFacts f;
  f.targetTag = QStringLiteral("t");
  f.targetSubscriptionId = QStringLiteral("own");
  const auto node = [](const char* tag, const char* sub, std::optional<QString> region) {
    return CheckNode{QString::fromLatin1(tag), QString::fromLatin1(tag), QString::fromLatin1(sub), region};
  };
  // The target is in HK. The names tell the target's own subscription ("o-") from the others
  // ("e-"), and the list order differs from the expected order so that the ranking shows.
  f.nodes = {node("t", "own", "HK"),     node("o-us", "own", "US"), node("o-x", "own", std::nullopt),
             node("o-jp", "own", "JP"),  node("e-sg", "b", "SG"),   node("e-x", "b", std::nullopt),
             node("e-hk1", "c", "HK"),   node("e-tw", "b", "TW"),   node("e-hk2", "b", "HK")};
  // The target comes first, then lines of its own subscription, even though e-hk1 and e-hk2 share
  // its region. Among its own, o-jp overtakes o-us, and o-x, without a region, is left out. From
  // the other subscriptions the two HK lines are taken in list order, ahead of SG and TW.
  EXPECT_EQ(ConnectionCheckRules::pickCandidates(f), (QStringList{"t", "o-jp", "o-us", "e-hk1", "e-hk2"}));
  // Without a target there is nothing to compare with, so no candidates are offered.
  f.targetTag.reset();
  EXPECT_TRUE(ConnectionCheckRules::pickCandidates(f).isEmpty());
}
