/*
 * Checks the rules that word a server group's header line and decide when a server row wraps,
 * without a scene. One status text is chosen from the input by priority, and a latency suffix and
 * an update time are worded by functions of their own. The current day is passed in, so the
 * results do not depend on when the tests run.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "ui/node_group_rules.h"

namespace vantor {
namespace {

const AppLocalizations& englishTexts() { return lookupAppLocalizations(UiLocale(QStringLiteral("en"))); }

// Each input copies an earlier one and changes little, which shows the priority: updating beats an
// error, an error beats the count of an open group, and that beats the name of the current server.
TEST(NodeGroupStatusTest, FirstMatchingRuleDecides) {
  const AppLocalizations& en = englishTexts();
  const QDateTime nineOhFive(QDate(2026, 3, 1), QTime(9, 5), Qt::LocalTime);
  NodeGroupStatusInput base;
  base.today = QDate(2026, 3, 1);
  base.serverCount = 12;
  base.currentGroup = true;
  base.currentServer = QStringLiteral("Tokyo 01");
  base.connected = true;

  // The first flag marks an error. The second is set for the lines that name the current server,
  // those a latency suffix can follow.
  EXPECT_EQ(nodeGroupStatus(en, base), (NodeGroupStatus{en.groupCurrent("Tokyo 01"), false, true}));

  NodeGroupStatusInput selected = base;
  selected.connected = false;
  EXPECT_EQ(nodeGroupStatus(en, selected), (NodeGroupStatus{en.groupSelected("Tokyo 01"), false, true}));

  NodeGroupStatusInput expanded = base;
  expanded.expanded = true;
  EXPECT_EQ(nodeGroupStatus(en, expanded).text, en.serverCount(12) + " · " + en.notUpdatedYet());
  expanded.lastUpdate = nineOhFive;
  EXPECT_EQ(nodeGroupStatus(en, expanded), (NodeGroupStatus{en.serverCount(12) + " · " + en.updatedAt("09:05")}));

  NodeGroupStatusInput failing = expanded;
  failing.lastError = QStringLiteral("The server said no");
  EXPECT_EQ(nodeGroupStatus(en, failing), (NodeGroupStatus{"The server said no", true, false}));

  // The error is still set in this copy, so the test shows that updating hides it.
  NodeGroupStatusInput updating = failing;
  updating.updating = true;
  EXPECT_EQ(nodeGroupStatus(en, updating), (NodeGroupStatus{en.commonUpdating(), false, false}));

  NodeGroupStatusInput other = base;
  other.currentGroup = false;
  EXPECT_EQ(nodeGroupStatus(en, other), (NodeGroupStatus{en.serverCount(12)}));
  NodeGroupStatusInput noServer = base;
  // A current group without a known server falls back to its count.
  noServer.currentServer.reset();
  EXPECT_EQ(nodeGroupStatus(en, noServer), (NodeGroupStatus{en.serverCount(12)}));
}

TEST(NodeGroupStatusTest, LatencySuffixFollowsTheCell) {
  const AppLocalizations& en = englishTexts();
  EXPECT_EQ(nodeGroupLatencySuffix(en, LatencyCell{85, false, false}),
            (LatencyLook{" · 85 ms", LatencyTone::success}));
  EXPECT_EQ(nodeGroupLatencySuffix(en, LatencyCell{0, false, false}),
            (LatencyLook{" · " + en.latencyFailed(), LatencyTone::error}));
  // A running test hides the old 85; an empty cell has nothing to add either.
  EXPECT_EQ(nodeGroupLatencySuffix(en, LatencyCell{85, true, false}), std::nullopt);
  EXPECT_EQ(nodeGroupLatencySuffix(en, LatencyCell{}), std::nullopt);
}

TEST(NodeGroupStatusTest, UpdatedTimeIsLocalTwentyFourHourWithTheDateWhenNotToday) {
  const AppLocalizations& en = englishTexts();
  // The time is handed over in UTC and must come back in local time. Its 59 seconds are dropped,
  // not rounded up to 21:08.
  const QDateTime evening(QDate(2026, 3, 1), QTime(21, 7, 59), Qt::LocalTime);
  EXPECT_EQ(nodeGroupUpdated(en, evening.toUTC(), QDate(2026, 3, 1)), en.updatedAt("21:07"));
  // Three days old: the date tells it apart from today's 21:07.
  EXPECT_EQ(nodeGroupUpdated(en, evening.toUTC(), QDate(2026, 3, 4)), en.updatedAt("2026-03-01 21:07"));
  EXPECT_EQ(nodeGroupUpdated(en, std::nullopt, QDate(2026, 3, 1)), en.notUpdatedYet());
  // An invalid QDateTime is treated like a missing one.
  EXPECT_EQ(nodeGroupUpdated(en, QDateTime(), QDate(2026, 3, 1)), en.notUpdatedYet());
}

TEST(NodeRowTest, TrailingPartWrapsOnlyForLargeTextInANarrowRow) {
  // Both conditions are needed. A text size of 18.2 wraps at 399 but not at 400, and 17.55 does
  // not wrap even at 300.
  EXPECT_TRUE(nodeRowNarrow(13 * 1.4, 399));
  EXPECT_FALSE(nodeRowNarrow(13 * 1.4, 400));
  EXPECT_FALSE(nodeRowNarrow(13 * 1.35, 300));
  EXPECT_FALSE(nodeRowNarrow(13, 200));
}

}  // namespace
}  // namespace vantor
