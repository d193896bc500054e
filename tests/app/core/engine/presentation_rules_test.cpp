/*
 * Runs tables of cases through the rules that turn subscription data into a display phase, a plan
 * failure message, gigabyte figures and combined metadata. The rules get their input as arguments,
 * the current time included, so a case does not depend on the ones before it. Each loop compares a
 * whole result with the expected one and prints the case's text on a mismatch. Only the metadata
 * test relies on process-wide state, the time zone, which it sets through scoped objects.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include <limits>

#include "core/engine/default_presentation_rules.h"
#include "core/engine/engine_rules.h"
#include "support/scoped_time_zone.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::ScopedTimeZone;

namespace {

// The cast comes before the shift, so products such as 100 * GB are computed in 64 bits; they
// would not fit a 32-bit int.
constexpr qint64 GB = qint64(1) << 30;
// A fixed instant, 2026-01-01T00:00:00Z, keeps the expiry cases independent of the machine's
// clock.
const TimePoint kNow = timeFromEpochMs(1'767'225'600'000);

}  // namespace

TEST(DefaultPresentationRules, DisplayPhase) {
  const DefaultPresentationRules rules;
  struct Case {
    ConnectionLayerPhase phase;
    std::optional<QString> failure;
    DisplayPhase expected;
  };
  // The failure text counts only in the off phase: the same "x" leaves connecting, on and
  // disconnecting as they are. In that phase the presence of a text decides, not its length, which
  // is why nullopt and an empty QString differ.
  const Case cases[] = {
      {ConnectionLayerPhase::connecting, QStringLiteral("x"), DisplayPhase::connecting},
      {ConnectionLayerPhase::on, QStringLiteral("x"), DisplayPhase::connected},
      {ConnectionLayerPhase::off, QStringLiteral("x"), DisplayPhase::failed},
      {ConnectionLayerPhase::off, QString(), DisplayPhase::failed},  // an empty text is still a text
      {ConnectionLayerPhase::off, std::nullopt, DisplayPhase::disconnected},
      {ConnectionLayerPhase::disconnecting, QStringLiteral("x"), DisplayPhase::disconnected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules.displayPhase(c.phase, c.failure), c.expected) << enumText(c.phase).toStdString();
  }
}

TEST(DefaultPresentationRules, PlanFailureMessageOnlyFromAFreshRecord) {
  const DefaultPresentationRules rules;
  const QString expired = QStringLiteral("套餐已到期，线路可能都连不上了。");
  const QString exhausted = QStringLiteral("套餐流量已用尽，线路可能都连不上了。");
  struct Case {
    const char* what;
    std::optional<SubscriptionUserInfo> info;
    bool fresh;
    std::optional<QString> expected;
  };
  // Expiry is inclusive, so expire == now already counts as expired. Used traffic is upload plus
  // download: 10 + 90 of 100 GB leaves 0, and 101 of 100 also counts as 0 rather than a negative
  // rest. Without a total no rest can be worked out, and a record that is not fresh gives no
  // message even when its expiry has passed.
  const Case cases[] = {
      {"expired yesterday", SubscriptionUserInfo{.upload = 0, .download = 40 * GB, .total = 100 * GB, .expire = kNow - 24h},
       true, expired},
      {"expiring right now counts", SubscriptionUserInfo{.expire = kNow}, true, expired},
      {"expiry tomorrow, all traffic used",
       SubscriptionUserInfo{.upload = 10 * GB, .download = 90 * GB, .total = 100 * GB, .expire = kNow + 24h}, true,
       exhausted},
      {"used beyond the total leaves exactly 0",
       SubscriptionUserInfo{.upload = 0, .download = 101 * GB, .total = 100 * GB}, true, exhausted},
      {"traffic left", SubscriptionUserInfo{.upload = 0, .download = 99 * GB, .total = 100 * GB}, true, std::nullopt},
      {"no total: nothing known", SubscriptionUserInfo{.upload = 0, .download = 99 * GB}, true, std::nullopt},
      {"stale record", SubscriptionUserInfo{.upload = 0, .download = 40 * GB, .total = 100 * GB, .expire = kNow - 24h},
       false, std::nullopt},
      {"no record", std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rules.planFailureMessage(c.info, c.fresh, kNow), c.expected) << c.what;
}

TEST(EngineRules, Gigabytes) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  struct Case {
    const char* what;
    std::optional<SubscriptionUserInfo> info;
    GigabyteFigures expected;
  };
  // A total of 0 is treated as unknown, and a usage of 0 is reported only beside a known total. GB
  // / 2 uploaded with no download gives 0.5. Adding kMax to kMax would overflow qint64, so the sum
  // stays at kMax, which comes to about 8.59 billion GB.
  const Case cases[] = {
      {"no record", std::nullopt, {}},
      {"total 0, no usage", SubscriptionUserInfo{.total = 0}, {}},
      {"total 0, one byte used", SubscriptionUserInfo{.upload = 1, .total = 0}, {std::nullopt, 1.0 / GB}},
      {"nothing used yet, beside a total", SubscriptionUserInfo{.upload = 0, .download = 0, .total = 100 * GB},
       {100.0, 0.0}},
      {"nothing used, no total", SubscriptionUserInfo{.upload = 0}, {}},
      {"absent download counts 0", SubscriptionUserInfo{.upload = GB / 2, .total = 2 * GB}, {2.0, 0.5}},
      {"the sum saturates", SubscriptionUserInfo{.upload = kMax, .download = kMax}, {std::nullopt, double(kMax) / GB}},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineRules::gigabytes(c.info), c.expected) << c.what;
}

TEST(EngineRules, MetadataCombinesHeaderStatusLineAndNodeNames) {
  // The expected expiry below is a local time, so the zone has to be fixed before the cases run.
  ScopedTimeZone zone("Asia/Shanghai");
  const TimePoint headerExpiry = kNow + 240h;
  // Shanghai is at UTC+8, so 12:00 there on 31 January is 04:00Z.
  const TimePoint noon20250131 = timeFromEpochMs(
      QDateTime::fromString(QStringLiteral("2025-01-31T04:00:00Z"), Qt::ISODate).toMSecsSinceEpoch());
  struct Case {
    const char* what;
    std::optional<NodeTextInfo> nodeText;
    std::optional<SubscriptionStatusInfo> status;
    std::optional<SubscriptionUserInfo> header;
    SubscriptionMetadata expected;
  };
  // For figures and expiry the order is header, then node text or status line. With both usage and
  // total known, no remaining value is given: 1 + 3 GB used of 8 yields 4.0 and 8.0 only. A
  // node-text expiry beats the status line's, while for the remaining value it is the other way
  // round.
  const Case cases[] = {
      {"node text alone gives what is left", NodeTextInfo{.remainingBytes = qint64(12.5 * GB)},
       SubscriptionStatusInfo{.remarks = QStringLiteral("r")}, std::nullopt,
       {.remainingGb = 12.5}},
      {"the status line's remaining value wins over the node text",
       NodeTextInfo{.remainingBytes = qint64(12.5 * GB)}, SubscriptionStatusInfo{.remainingBytes = 3 * GB},
       std::nullopt, {.remainingGb = 3.0}},
      {"the header's figures and expiry win", NodeTextInfo{.remainingBytes = GB, .expire = NodeTextExpireLongTerm{}},
       SubscriptionStatusInfo{.uploadBytes = 1, .totalBytes = 9 * GB},
       SubscriptionUserInfo{.upload = GB, .download = GB, .total = 10 * GB, .expire = headerExpiry},
       {.expireAt = headerExpiry, .totalGb = 10.0, .usedGb = 2.0}},
      {"status line figures when the header has none",
       std::nullopt, SubscriptionStatusInfo{.uploadBytes = GB, .downloadBytes = 3 * GB, .totalBytes = 8 * GB},
       SubscriptionUserInfo{.expireNever = true}, {.longTerm = true, .totalGb = 8.0, .usedGb = 4.0}},
      {"a total without usage leaves room for the remaining value",
       std::nullopt, SubscriptionStatusInfo{.totalBytes = 8 * GB, .remainingBytes = 6 * GB}, std::nullopt,
       {.remainingGb = 6.0, .totalGb = 8.0}},
      {"a node-text date means 12:00 local on that day",
       NodeTextInfo{.expire = NodeTextExpireDate{2025, 1, 31}},
       SubscriptionStatusInfo{.expire = NodeTextExpireLongTerm{}}, std::nullopt, {.expireAt = noon20250131}},
      {"the status line's expiry when the node text has none", NodeTextInfo{.resetDays = 3},
       SubscriptionStatusInfo{.expire = NodeTextExpireLongTerm{}}, SubscriptionUserInfo{}, {.longTerm = true}},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineRules::metadata(c.nodeText, c.status, c.header), c.expected) << c.what;

  // New York is at UTC-5 in January, so local noon is 17:00Z, 13 hours after noon in Shanghai.
  // Changing the zone within one process also shows that the conversion follows the current zone
  // and not one remembered from the cases above.
  ScopedTimeZone newYork("America/New_York");
  EXPECT_EQ(EngineRules::metadata(NodeTextInfo{.expire = NodeTextExpireDate{2025, 1, 31}}, std::nullopt, std::nullopt)
                .expireAt,
            noon20250131 + 13h);
}
