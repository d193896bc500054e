/*
 * Follows the automatic node choice at launch: preferences, a group with enough nodes, a refresh,
 * a busy check, calibration, a second busy check, a latency round and the choice. A check that
 * stops the run leaves one log line with the outcome; run() returns nothing, so the tests read the
 * log. Hooks change the fixture's fields as an asynchronous step starts, which gives the check
 * after that step something to find.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/selection/default_node_selector.h"
#include "core/selection/launch_auto_selector.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/scripted_call.h"
#include "support/records.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using vantor::test::node;
using vantor::test::source;

namespace {


const QString kA1 = QStringLiteral("香港 A1");
const QString kB1 = QStringLiteral("香港 B1");
const QString kB2 = QStringLiteral("日本 B2");
const QString kB3 = QStringLiteral("香港 B3");

// Two complete subscriptions, B's Japanese node selected, nothing running;
// the ports read and write the fields below, and the hooks run when the
// matching asynchronous step starts.
class LaunchAutoSelectorTest : public ::testing::Test {
 protected:
  LaunchAutoSelectorTest() {
    const auto a = source(QStringLiteral("A"), {node(kA1)});
    // The traffic notice is not connectable, which leaves B with three nodes to choose from.
    const auto b = source(QStringLiteral("B"), {node(QStringLiteral("剩余流量：1 GB")), node(kB1), node(kB2), node(kB3)});
    snap.sources = {a, b};
    snap.merged.nodes = a.nodes + b.nodes;
    snap.merged.outboundsJson = QStringLiteral("[]");
    snap.selectedTag = kB2;
  }

  LaunchAutoSelectPorts ports() {
    // The ports are filled in by position. Several return a bool, so swapping two of them would
    // compile and only show up as a wrong outcome.
    return {
        [this] { return automatic; },
        [this] { return preference; },
        [this] { return autoConnect; },
        [this] { return snap; },
        [this] {
          // The hook runs before the answer is given, so its change is in place when the run goes
          // on.
          if (onRefresh) onRefresh();
          return refresh.answer();
        },
        [this] { return connection; },
        [this] { return latencyBusy; },
        [this] {
          if (onCalibrate) onCalibrate();
          return calibrate.answer();
        },
        [this] {
          if (onRound) onRound();
          return round.answer();
        },
        [this] { return latencies; },
        [this](const QString& tag) {
          // Records the choice and also stores it, so a second run in the same test starts from
          // it.
          selected.append(tag);
          snap.selectedTag = tag;
        },
    };
  }

  void run() { runTask(selector.run()); }
  // The log, one line per outcome, as UTF-8 for readable failures.
  std::string lines() const { return log.lines().join(u'\n').toStdString(); }
  static std::string line(const char* outcome) { return "[INFO] launch-select: 启动自动选线：" + std::string(outcome); }

  bool automatic = true;
  bool preference = true;
  bool autoConnect = false;
  SubscriptionsSnapshot snap;
  ConnectionSnapshot connection;
  bool latencyBusy = false;
  QMap<QString, int> latencies;
  std::function<void()> onRefresh;
  std::function<void()> onCalibrate;
  std::function<void()> onRound;
  ScriptedCall<void> refresh;
  ScriptedCall<void> calibrate;
  ScriptedCall<void> round;
  QStringList selected;
  FakeDiagnosticLog log;
  DefaultNodeSelector nodeSelector;
  LaunchAutoSelector selector{ports(), nodeSelector, log};
};

}  // namespace

TEST_F(LaunchAutoSelectorTest, PreferencesDecideWhetherToRun) {
  // Each row gives one reason not to run and leaves the other two settings in favour of running,
  // so the outcome names that reason alone.
  const struct {
    bool autoConnect, automatic, preference;
    const char* outcome;
  } cases[] = {
      {true, true, true, "skippedAutoConnect"},
      {false, false, true, "skippedAutomaticOff"},
      {false, true, false, "skippedPreferenceOff"},
  };
  for (const auto& c : cases) {
    autoConnect = c.autoConnect;
    automatic = c.automatic;
    preference = c.preference;
    log.clear();
    run();
    EXPECT_EQ(lines(), line(c.outcome));
  }
  // The preferences are checked before the first asynchronous step, so not even a refresh was
  // started.
  EXPECT_EQ(refresh.calls(), 0);
}

TEST_F(LaunchAutoSelectorTest, NeedsAGroupAndTwoConnectableNodes) {
  // The subscription holding the selection has only an informational entry.
  snap.sources[1].nodes = {node(QStringLiteral("剩余流量：1 GB"))};
  // The selection names the notice itself. B is then no usable group, and the run does not fall
  // back to A although A has a connectable node.
  snap.selectedTag = QStringLiteral("剩余流量：1 GB");
  run();
  snap = SubscriptionsSnapshot{};
  run();
  // There is a group now, but one node in all leaves nothing to choose between.
  snap.sources = {source(QStringLiteral("A"), {node(kA1)})};
  snap.merged.nodes = snap.sources[0].nodes;
  run();
  EXPECT_EQ(lines(), line("skippedNoGroup") + "\n" + line("skippedNoGroup") + "\n" + line("skippedTooFewNodes"));
  EXPECT_EQ(refresh.calls(), 0);
}

TEST_F(LaunchAutoSelectorTest, BusyConnectionOrRoundEndsTheRun) {
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"an adopted tunnel", [this] { connection.phase = ConnectionLayerPhase::on; }},
      {"a start under way", [this] { connection.busy = true; }},
      {"a latency round", [this] { latencyBusy = true; }},
  };
  for (const auto& c : cases) {
    // Undoes the change of the case before, which would otherwise stop this run for the wrong
    // reason.
    connection = {};
    latencyBusy = false;
    log.clear();
    // The change arrives during the refresh, so a run that looked at the connection only at its
    // start would miss it.
    onRefresh = c.change;
    run();
    EXPECT_EQ(lines(), line("skippedBusy")) << c.what;
  }
  EXPECT_EQ(refresh.calls(), 3);
  EXPECT_EQ(calibrate.calls(), 0);
}

TEST_F(LaunchAutoSelectorTest, BusyAfterCalibration) {
  // The check after the refresh passes, so only a second look after calibration can stop the
  // round.
  onCalibrate = [this] { latencyBusy = true; };
  run();
  EXPECT_EQ(lines(), line("skippedBusyAfterCalibration"));
  EXPECT_EQ(round.calls(), 0);
}

TEST_F(LaunchAutoSelectorTest, UserActingDuringTheRoundIsNotOverruled) {
  // kB1 gets a usable value, so a choice would be possible. It is the selection moving from kB2 to
  // kB3 during the round that forbids it.
  onRound = [this] {
    latencies = {{kB1, 50}};
    snap.selectedTag = kB3;
  };
  run();
  // The selection stays on kB3 throughout this second run, so the connection attempt alone has to
  // stop the choice.
  onRound = [this] {
    latencies = {{kB1, 50}};
    connection.phase = ConnectionLayerPhase::connecting;
  };
  run();
  EXPECT_EQ(lines(), line("notApplied") + "\n" + line("notApplied"));
  EXPECT_TRUE(selected.isEmpty());
}

TEST_F(LaunchAutoSelectorTest, AppliesTheFastestMeasuredNodeOfTheGroup) {
  // A's node is faster but belongs to another subscription.
  onRound = [this] { latencies = {{kA1, 5}, {kB1, 120}, {kB2, 30}, {kB3, 80}}; };
  run();
  // In B the Japanese node is fastest at 30 ms, but the Hong Kong nodes are preferred, and there
  // 80 ms beats 120 ms.
  EXPECT_EQ(selected, QStringList{kB3});
  EXPECT_EQ(lines(), line("applied 香港 B3"));
  EXPECT_EQ(refresh.calls(), 1);
  EXPECT_EQ(calibrate.calls(), 1);
  EXPECT_EQ(round.calls(), 1);
}

TEST_F(LaunchAutoSelectorTest, WithoutSelectionTheFirstSubscriptionIsTheGroup) {
  // A becomes the group, so the 5 ms of kB1 does not count. A has a single node and the run still
  // goes on, so the minimum of two is not counted within the group alone.
  snap.selectedTag.reset();
  onRound = [this] { latencies = {{kB1, 5}, {kA1, 70}}; };
  run();
  EXPECT_EQ(lines(), line("applied 香港 A1"));
}

TEST_F(LaunchAutoSelectorTest, NodesGoneFromTheMergedListAreNotChosen) {
  // kB3 leaves the merged list during the round but keeps its better value and its place in the
  // source. The merged list thus has to be read after the round.
  onRound = [this] {
    latencies = {{kB1, 120}, {kB3, 80}};
    snap.merged.nodes.removeIf([](const NodeEntry& n) { return n.tag == kB3; });
  };
  run();
  EXPECT_EQ(lines(), line("applied 香港 B1"));
}

TEST_F(LaunchAutoSelectorTest, UnchangedOrNoEvidence) {
  onRound = [this] { latencies = {{kB2, 30}}; };
  // Node B4 is not in the merged list yet, so kB2 is the one candidate left, and it is already
  // selected.
  snap.sources[1].nodes = {node(kB2), node(QStringLiteral("Node B4"))};
  run();
  // Only untested preferred nodes: nothing rests on a measurement.
  onRound = [this] { latencies = {{QStringLiteral("Node B4"), 10}}; };
  // Now B4 is a candidate with 10 ms, but it has no preferred region. The choice still rests on
  // the untested kB2 and is not applied.
  snap.merged.nodes.append(node(QStringLiteral("Node B4")));
  run();
  EXPECT_EQ(lines(), line("unchanged 日本 B2") + "\n" + line("noEvidence"));
  EXPECT_TRUE(selected.isEmpty());
}

TEST_F(LaunchAutoSelectorTest, ARunWhoseSelectorIsGoneEndsQuietlyAfterItsWait) {
  const std::vector<std::pair<const char*, ScriptedCall<void>*>> waits{
      {"refresh", &refresh}, {"calibrate", &calibrate}, {"round", &round}};
  // Each pass holds one step open and destroys the selector while its run waits there. After the
  // wait the run must not use the selector's members again.
  for (const auto& [what, step] : waits) {
    // Supplies a usable value, so a run that went on after the round would show up as a selected
    // node.
    onRound = [this] { latencies = {{kB1, 50}}; };
    Completer<void> gate = step->pushHeld();
    // A separate selector is needed because the fixture's own cannot be destroyed in the middle of
    // a test. Its ports refer to the fixture, which lives on.
    auto owned = std::make_unique<LaunchAutoSelector>(ports(), nodeSelector, log);
    auto running = watch(owned->run());
    ASSERT_FALSE(running.isDone()) << what;
    owned.reset();
    gate.complete();
    ASSERT_TRUE(spinUntil([&] { return running.isDone(); })) << what;
    // The run has to end normally: no exception, and by the checks below no outcome in the log and
    // no selection.
    EXPECT_FALSE(running.failed()) << what;
  }
  EXPECT_EQ(lines(), "");
  EXPECT_TRUE(selected.isEmpty());
}
