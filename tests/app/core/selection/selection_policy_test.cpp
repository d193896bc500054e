/*
 * Checks which node DefaultSelectionPolicy takes as the default, for a whole snapshot of
 * subscriptions (pick) and for one group (groupDefault). pick goes through the subscriptions in
 * order, passes over those whose nodes are not merged, and as a last resort takes the first merged
 * node. groupDefault looks for a node in a preferred region, then for the first entry that is not
 * informational, and otherwise gives nothing.
 */
#include <gtest/gtest.h>

#include <QList>

#include "core/selection/default_selection_policy.h"
#include "support/records.h"

using namespace vantor;
using vantor::test::node;
using vantor::test::source;

namespace {


// A snapshot whose merged list holds the nodes of `complete` only.
SubscriptionsSnapshot snapshotOf(QList<SubscriptionSource> sources, const QList<SubscriptionSource>& complete) {
  SubscriptionsSnapshot snap;
  snap.sources = std::move(sources);
  for (const auto& s : complete) snap.merged.nodes.append(s.nodes);
  if (!snap.merged.nodes.isEmpty()) snap.merged.outboundsJson = QStringLiteral("[]");
  return snap;
}

const QString kTrafficInfo = QStringLiteral("剩余流量：12 GB");

}  // namespace

TEST(DefaultSelectionPolicy, PickSkipsIncompleteSubscriptions) {
  const auto a = source(QStringLiteral("A"), {node(QStringLiteral("香港 A"))});
  const auto b = source(QStringLiteral("B"), {node(QStringLiteral("Node B")), node(QStringLiteral("日本 B"))});
  const DefaultSelectionPolicy policy;
  // A comes first but is not merged, so B decides, and there the region of 日本 B beats the earlier
  // Node B.
  EXPECT_EQ(policy.pick(snapshotOf({a, b}, {b})), QStringLiteral("日本 B"));
  EXPECT_EQ(policy.pick(snapshotOf({a, b}, {a, b})), QStringLiteral("香港 A"));
}

TEST(DefaultSelectionPolicy, PickFallsBackToTheFirstMergedNode) {
  const auto infoOnly = source(QStringLiteral("A"), {node(kTrafficInfo)});
  const auto b = source(QStringLiteral("B"), {node(QStringLiteral("Node B"))});
  const DefaultSelectionPolicy policy;
  // A subscription of informational entries has no default; the next one does.
  EXPECT_EQ(policy.pick(snapshotOf({infoOnly, b}, {infoOnly, b})), QStringLiteral("Node B"));
  // As the last resort pick accepts even an informational node, while groupDefault gives nothing
  // for the same list.
  EXPECT_EQ(policy.pick(snapshotOf({infoOnly}, {infoOnly})), kTrafficInfo);
  // Sources without any merged node offer no default.
  EXPECT_EQ(policy.pick(snapshotOf({infoOnly, b}, {})), std::nullopt);
  EXPECT_EQ(policy.pick(SubscriptionsSnapshot{}), std::nullopt);
}

TEST(DefaultSelectionPolicy, GroupDefault) {
  const DefaultSelectionPolicy policy;
  EXPECT_EQ(policy.groupDefault({node(kTrafficInfo), node(QStringLiteral("Node")), node(QStringLiteral("新加坡 1"))}),
            QStringLiteral("新加坡 1"));
  EXPECT_EQ(policy.groupDefault({node(kTrafficInfo), node(QStringLiteral("Node 1")), node(QStringLiteral("Node 2"))}),
            QStringLiteral("Node 1"));
  EXPECT_EQ(policy.groupDefault({node(kTrafficInfo)}), std::nullopt);
  EXPECT_EQ(policy.groupDefault({}), std::nullopt);
}
