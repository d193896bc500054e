/*
 * Drives the automatic choice of a node within one subscription: find its connectable nodes, test
 * the group if nothing usable was measured, choose, switch, then store the selection. The
 * fixture's fields serve both as input and as a record of the calls made. A hook changes them when
 * the group test starts, which plays the part of results or user actions arriving meanwhile.
 * Besides the outcome, the tests check which calls must not have happened.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/selection/default_node_selector.h"
#include "core/selection/group_auto_selector.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/scripted_call.h"
#include "support/records.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using vantor::test::node;

namespace {

const QString kId = QStringLiteral("5A1B6C2D-0000-4000-8000-000000000001");
const QString kHk1 = QStringLiteral("香港 01");
const QString kHk2 = QStringLiteral("香港 02");
const QString kJpName = QStringLiteral("日本 01");

// One subscription of three nodes, the Japanese one selected; the ports read
// and write the fields below.
class GroupAutoSelectorTest : public ::testing::Test {
 protected:
  GroupAutoSelectorTest() {
    SubscriptionSource s;
    s.id = kId;
    s.url = QStringLiteral("https://example.com/sub");
    // The first entry is a notice about remaining traffic in the form of a node; it must not count
    // as a candidate.
    s.nodes = {node(QStringLiteral("剩余流量：12 GB")), node(kHk1), node(kHk2), node(kJpName)};
    snap.sources = {s};
    snap.merged.nodes = s.nodes;
    snap.merged.outboundsJson = QStringLiteral("[]");
    snap.selectedTag = kJpName;
    switchTo.setFallback(true);
  }

  // Each port reads the fields when it is called, not when the selector is built, so a change in
  // the middle of a run is seen by the steps after it.
  GroupAutoSelectPorts ports() {
    return {
        [this] { return snap; },
        [this] { return latencies; },
        [this](QString id) {
          // Runs before the scripted answer is handed out, so its changes are in place when the
          // group test ends.
          if (onTest) onTest();
          return testGroup.answer(std::move(id));
        },
        [this](QString tag) { return switchTo.answer(std::move(tag)); },
        [this](const QString& tag) {
          // Writes the choice back to the snapshot, so a later run starts from the new selection.
          applied.append(tag);
          snap.selectedTag = tag;
        },
        [this] { return background; },
    };
  }

  GroupAutoSelectResult run(const QString& id = kId) { return runTask(selector.run(id)); }

  SubscriptionsSnapshot snap;
  QMap<QString, int> latencies;
  QSet<QString> background;
  std::function<void()> onTest;
  ScriptedCall<void, QString> testGroup;
  ScriptedCall<bool, QString> switchTo;
  QStringList applied;
  FakeDiagnosticLog log;
  DefaultNodeSelector nodeSelector;
  // Comes last because its constructor takes the node selector and the log declared above.
  GroupAutoSelector selector{ports(), nodeSelector, log};
};

}  // namespace

TEST_F(GroupAutoSelectorTest, UnknownSubscriptionOrNoConnectableNodes) {
  EXPECT_EQ(run(QStringLiteral("missing")), GroupAutoSelectResult{GroupAutoSelectOutcome::noSource});
  // The subscription is found, but an expiry notice is all it holds, so there is nothing to test
  // or choose.
  snap.sources[0].nodes = {node(QStringLiteral("到期时间：2025-01-31"))};
  EXPECT_EQ(run(), GroupAutoSelectResult{GroupAutoSelectOutcome::noCandidates});
  EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[INFO] auto-select: 分组自动选择：noSource"),
                                      QStringLiteral("[INFO] auto-select: 分组自动选择：noCandidates")}));
  EXPECT_EQ(testGroup.calls(), 0);
}

TEST_F(GroupAutoSelectorTest, MeasuredGroupSwitchesToTheBestNodeWithoutTesting) {
  // Region comes before speed: the Japanese node is fastest at 40 ms and already selected, yet a
  // Hong Kong node is chosen. Between the two in that region, 120 ms beats 300 ms.
  latencies = {{kHk1, 300}, {kHk2, 120}, {kJpName, 40}};
  const AutoSelection choice{kHk2, AutoSelectionReason::preferredFastest, QStringLiteral("HK"), 120};
  EXPECT_EQ(run(), (GroupAutoSelectResult{GroupAutoSelectOutcome::applied, kHk2, choice}));
  EXPECT_EQ(testGroup.calls(), 0);
  EXPECT_EQ(switchTo.args(), QList<QString>{kHk2});
  EXPECT_EQ(applied, QStringList{kHk2});
  EXPECT_EQ(log.lines(),
            QStringList{QStringLiteral("[INFO] auto-select: 分组自动选择：applied 香港 02（preferredFastest HK 120ms）")});
}

TEST_F(GroupAutoSelectorTest, TestsFirstWhenNothingUsableWasMeasured) {
  // All three starting points count as not measured: no values, a value for a tag outside the
  // group, and values that come from background retests alone.
  const struct {
    const char* what;
    QMap<QString, int> before;
    QSet<QString> background;
  } cases[] = {
      {"no values", {}, {}},
      {"values of other nodes only", {{QStringLiteral("elsewhere"), 10}}, {}},
      {"background retests only", {{kHk1, 50}, {kJpName, 20}}, {kHk1, kJpName}},
  };
  for (const auto& c : cases) {
    latencies = c.before;
    background = c.background;
    // The case before left kHk1 selected. Without this reset no switch would be needed and applied
    // would stay empty.
    snap.selectedTag = kJpName;
    applied.clear();
    // The test's values leave one candidate in the preferred region: kHk2 failed, and the 10 ms of
    // the Japanese node does not outweigh its region.
    onTest = [this] { latencies = {{kHk1, 90}, {kHk2, -1}, {kJpName, 10}}; };
    const qsizetype testsBefore = testGroup.calls();
    EXPECT_EQ(run().outcome, GroupAutoSelectOutcome::applied) << c.what;
    EXPECT_EQ(testGroup.calls(), testsBefore + 1) << c.what;
    EXPECT_EQ(testGroup.lastArg(), kId) << c.what;
    EXPECT_EQ(applied, QStringList{kHk1}) << c.what;
  }

  // One value from a full round is enough to skip the test.
  latencies = {{kHk1, 50}, {kJpName, 20}};
  // Only kHk1 is marked as background here, so the 20 ms of kJpName is the value that makes a test
  // unnecessary.
  background = {kHk1};
  const qsizetype testsBefore = testGroup.calls();
  run();
  EXPECT_EQ(testGroup.calls(), testsBefore);
}

TEST_F(GroupAutoSelectorTest, UserChoosingDuringTheTestWins) {
  // Moves the selection while the test is running. The usable 90 ms would normally lead to a
  // switch, so only a comparison with the selection at the start can prevent it.
  onTest = [this] {
    latencies = {{kHk1, 90}};
    snap.selectedTag = kHk2;
  };
  EXPECT_EQ(run(), GroupAutoSelectResult{GroupAutoSelectOutcome::userChangedSelection});
  EXPECT_EQ(switchTo.calls(), 0);
  EXPECT_TRUE(applied.isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("分组自动选择：userChangedSelection")));
}

TEST_F(GroupAutoSelectorTest, AllFailedIsUnreachable) {
  // Failed values still count as measured, so no test starts. Zero is treated like -1 here:
  // neither is a latency to choose by.
  latencies = {{kHk1, -1}, {kHk2, 0}, {kJpName, -1}};
  EXPECT_EQ(run(), GroupAutoSelectResult{GroupAutoSelectOutcome::allUnreachable});
  EXPECT_EQ(testGroup.calls(), 0);
  EXPECT_EQ(switchTo.calls(), 0);
}

TEST_F(GroupAutoSelectorTest, RejectedSwitchKeepsTheSelection) {
  latencies = {{kHk1, 70}};
  // A refused switch still reports the tag and the reasons for the choice, but the selection is
  // stored only after the switch is accepted.
  switchTo.setFallback(false);
  const AutoSelection choice{kHk1, AutoSelectionReason::preferredFastest, QStringLiteral("HK"), 70};
  EXPECT_EQ(run(), (GroupAutoSelectResult{GroupAutoSelectOutcome::switchRejected, kHk1, choice}));
  EXPECT_TRUE(applied.isEmpty());
  EXPECT_EQ(snap.selectedTag, kJpName);
  EXPECT_TRUE(log.contains(QStringLiteral("分组自动选择：switchRejected 香港 01（preferredFastest HK 70ms）")));
}

TEST_F(GroupAutoSelectorTest, ChoiceAlreadySelectedNeedsNoSwitch) {
  latencies = {{kHk1, 70}};
  snap.selectedTag = kHk1;
  // The outcome is the same as after a real switch, so a caller cannot tell from it that nothing
  // had to change.
  EXPECT_EQ(run().outcome, GroupAutoSelectOutcome::applied);
  EXPECT_EQ(switchTo.calls(), 0);
  EXPECT_TRUE(applied.isEmpty());
}

TEST_F(GroupAutoSelectorTest, LogsAChoiceWithoutRegionOrLatency) {
  // Neither name carries a region and the test leaves no values, so the first node is taken as an
  // untested fallback. The log then leaves out both the region and the milliseconds.
  snap.sources[0].nodes = {node(QStringLiteral("Node A")), node(QStringLiteral("Node B"))};
  EXPECT_EQ(run().tag, QStringLiteral("Node A"));
  EXPECT_EQ(testGroup.calls(), 1);
  EXPECT_EQ(log.lines(),
            QStringList{QStringLiteral("[INFO] auto-select: 分组自动选择：applied Node A（fallbackUntested）")});
}

TEST_F(GroupAutoSelectorTest, FailedTestReachesTheCaller) {
  // The exception passes through the task to the caller, so the run ends without a result and
  // without a log line.
  testGroup.pushFailure(std::runtime_error("kernel gone"));
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(switchTo.calls(), 0);
  EXPECT_TRUE(log.lines().isEmpty());
}
