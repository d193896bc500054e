/*
 * Pins the records that hold subscriptions and the nodes merged from them. Remaining traffic is
 * worked out from optional usage figures without overflowing. Merged nodes choose which tag to
 * connect to, and the snapshot passes its selected tag to that choice and finds the source that
 * owns a tag. Sources are changed by copying, with a difference between leaving a field out and
 * clearing it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "core/model/merged_nodes.h"
#include "core/model/subscription_source.h"
#include "core/model/subscriptions_snapshot.h"
#include "core/model/subscription_user_info.h"
#include "support/records.h"

using namespace vantor;
using vantor::test::node;
using vantor::test::source;

namespace {

constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();

// An entry whose name matches the informational rule. It stays in node lists and tag lists but is
// not connectable, which the tests below rely on.
const NodeEntry kInfoEntry = node(QStringLiteral("i1"), QStringLiteral("剩余流量：10 GB"));


}  // namespace

// The result is total minus upload and download, held between 0 and the largest qint64. It is
// empty without a total or when both usage figures are missing; one missing figure counts as 0, so
// 100 - 30 gives 70.
TEST(SubscriptionUserInfo, RemainingSaturatesAndNeedsTotalAndUsage) {
  struct Case {
    const char* why;
    std::optional<qint64> upload, download, total, expected;
  };
  // Two usages of 2^62 add up to 2^63, one beyond the range, and count as full use. With usage -10
  // the difference would be the maximum plus 10, so it stops at the maximum. The smallest qint64
  // plus -1 leaves the range at the other end and is likewise taken as full use, giving 0.
  const Case cases[] = {
      {"missing download counts as 0", 30, std::nullopt, 100, 70},
      {"overuse gives 0", 80, 80, 100, 0},
      {"no usage figures", std::nullopt, std::nullopt, 100, std::nullopt},
      {"no total", 10, 10, std::nullopt, std::nullopt},
      {"usage sum overflows", qint64(1) << 62, qint64(1) << 62, kInt64Max, 0},
      {"negative usage can exceed the range upward", -10, std::nullopt, kInt64Max, kInt64Max},
      {"usage underflow counts as the maximum", std::numeric_limits<qint64>::min(), -1, 5, 0},
      {"negative total", 0, 0, -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const SubscriptionUserInfo info{.upload = c.upload, .download = c.download, .total = c.total};
    EXPECT_EQ(info.remaining(), c.expected);
  }
}

TEST(MergedNodes, ConnectionTargetFallsBackToTheFirstConnectableNode) {
  // The informational entry is placed first, so that falling back to the first connectable node
  // differs from taking the first node.
  MergedNodes merged{{kInfoEntry, node(QStringLiteral("a")), node(QStringLiteral("b"))}, QStringLiteral("[]")};
  EXPECT_EQ(merged.connectionTarget(QStringLiteral("b")), QStringLiteral("b"));
  EXPECT_EQ(merged.connectionTarget(std::nullopt), QStringLiteral("a"));
  EXPECT_EQ(merged.connectionTarget(QStringLiteral("gone")), QStringLiteral("a"));
  EXPECT_EQ(merged.connectionTarget(QStringLiteral("i1")), QStringLiteral("a"));  // informational
  EXPECT_EQ(merged.connectionTarget(QStringLiteral("B")), QStringLiteral("a"));   // exact match only

  MergedNodes noText = merged;
  // Without the outbounds text there is no target, even though the nodes still contain the tag
  // asked for.
  noText.outboundsJson.reset();
  EXPECT_EQ(noText.connectionTarget(QStringLiteral("b")), std::nullopt);
  // With only an informational entry there is nothing to fall back to, even when its own tag is
  // requested.
  EXPECT_EQ((MergedNodes{{kInfoEntry}, QStringLiteral("[]")}).connectionTarget(QStringLiteral("i1")), std::nullopt);
  EXPECT_EQ(MergedNodes::empty().connectionTarget(std::nullopt), std::nullopt);

  EXPECT_EQ(merged.tags(), (QStringList{QStringLiteral("i1"), QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(merged.connectable(), (QList<NodeEntry>{node(QStringLiteral("a")), node(QStringLiteral("b"))}));
  EXPECT_TRUE(merged.containsTag(QStringLiteral("i1")));
  EXPECT_FALSE(merged.containsTag(QStringLiteral("a ")));
}

TEST(SubscriptionsSnapshot, LookupsTakeTheFirstExactMatch) {
  SubscriptionsSnapshot snapshot;
  snapshot.sources = {source(QStringLiteral("S1"), {node(QStringLiteral("x"))}),
                      source(QStringLiteral("S2"), {node(QStringLiteral("y")), node(QStringLiteral("x"))})};
  snapshot.merged = MergedNodes{{node(QStringLiteral("x")), node(QStringLiteral("y"))}, QStringLiteral("[]")};
  snapshot.selectedTag = QStringLiteral("y");

  EXPECT_EQ(snapshot.sourceOfTag(QStringLiteral("x"))->id, QStringLiteral("S1"));
  EXPECT_EQ(snapshot.sourceOfTag(QStringLiteral("y"))->id, QStringLiteral("S2"));
  EXPECT_EQ(snapshot.sourceOfTag(QStringLiteral("X")), std::nullopt);
  EXPECT_EQ(snapshot.sourceById(QStringLiteral("S2"))->id, QStringLiteral("S2"));
  EXPECT_EQ(snapshot.sourceById(QStringLiteral("s2")), std::nullopt);
  // "y" is second in the merged list, so this result comes from the selected tag; the fallback
  // would have given "x".
  EXPECT_EQ(snapshot.connectionTarget(), QStringLiteral("y"));
}

// An argument to copyWith has three states: left out keeps the field, an empty optional clears it,
// and a value replaces it.
TEST(SubscriptionSource, CopyWithKeepsSetsAndClears) {
  SubscriptionSource s = source(QStringLiteral("S1"), {node(QStringLiteral("a"))});
  s.customName = QStringLiteral("Work");
  s.customNameSource = CustomNameSource::added;
  s.outboundsJson = QStringLiteral("[{}]");

  const SubscriptionSource kept = s.copyWith({.frequencyHours = 12});
  EXPECT_EQ(kept.customName, QStringLiteral("Work"));
  EXPECT_EQ(kept.outboundsJson, QStringLiteral("[{}]"));
  EXPECT_EQ(kept.frequencyHours, 12);
  EXPECT_EQ(kept.id, s.id);

  const SubscriptionSource cleared = s.copyWith({.customName = std::nullopt, .customNameSource = std::nullopt});
  EXPECT_EQ(cleared.customName, std::nullopt);
  EXPECT_EQ(cleared.customNameSource, std::nullopt);
  EXPECT_EQ(cleared.outboundsJson, QStringLiteral("[{}]"));

  // A typed empty optional is a separate case from std::nullopt, as it arrives through another
  // conversion and must not be mistaken for an omitted argument.
  const std::optional<OutboundsText> none;
  EXPECT_EQ(s.copyWith({.outboundsJson = none}).outboundsJson, std::nullopt);  // an empty optional clears too
  const SubscriptionSource renamed = s.copyWith({.customName = QStringLiteral("Home"),
                                                 .customNameSource = CustomNameSource::edited,
                                                 .lastRefreshedAt = timeFromEpochMs(5)});
  EXPECT_EQ(renamed.customName, QStringLiteral("Home"));
  EXPECT_EQ(renamed.customNameSource, CustomNameSource::edited);
  EXPECT_EQ(renamed.lastRefreshedAt, timeFromEpochMs(5));
  // With nothing given the copy equals its source, so no field is lost on the way.
  EXPECT_EQ(s.copyWith({}), s);
}

TEST(SubscriptionSource, EqualityIsByValueAndNodeOrder) {
  const auto a = source(QStringLiteral("S1"), {node(QStringLiteral("a")), node(QStringLiteral("b"))});
  auto b = a;
  EXPECT_EQ(a, b);
  // The same two nodes in reverse order make a different source, because list order is part of the
  // value.
  b.nodes = {node(QStringLiteral("b")), node(QStringLiteral("a"))};
  EXPECT_NE(a, b);
  EXPECT_NE(a, a.copyWith({.userInfo = SubscriptionUserInfo{.expireNever = true}}));
  // A source filters its own nodes too: the informational entry drops out and only "c" remains.
  EXPECT_EQ(a.copyWith({.nodes = QList<NodeEntry>{kInfoEntry, node(QStringLiteral("c"))}}).connectable(),
            QList<NodeEntry>{node(QStringLiteral("c"))});
  EXPECT_EQ(node(QStringLiteral("香港")).toString(), QStringLiteral("NodeEntry(香港)"));
}
