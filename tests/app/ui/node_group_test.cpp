/*
 * Drives two server groups in a QML scene through engine states, latency views, taps and keys, and
 * checks the texts, colours, focus and commands that follow. A test fills an EngineState and
 * publishes it before the scene is built; later publishes change the running scene. Commands end
 * in scripted engine calls, whose arguments are read or whose answers are held back. An opened
 * group gets its server rows in later turns of the event loop, so a test must wait for a row
 * before it touches it.
 */
#include <QAccessible>
#include <QDateTime>
#include <QFile>
#include <QQmlProperty>
#include <QSignalSpy>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/model/retest_one.h"
#include "l10n/generated/app_localizations.h"
#include "support/event_loop.h"
#include "support/qt_printers.h"
#include "support/zone_reads.h"
#include "support/ui/controller_scene.h"
#include "theme/ui_theme.h"
#include "ui/generated/vantor_texts.h"
#include "ui/node_group_state.h"
#include "ui/retest_notes.h"
#include "ui/sheet_manager.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

// Two groups side by side in a column: "s1" (servers a, b, c) and "s2" (server d).
constexpr const char* kGroupsScene = R"(
  import QtQuick
  import Vantor.Ui
  Column {
    NodeGroup {
      objectName: "group1"
      width: parent.width
      subscription: appController.subscriptionModel.get(0)
      controller: appController
      inCard: true
    }
    NodeGroup {
      objectName: "group2"
      width: parent.width
      subscription: appController.subscriptionModel.get(1)
      controller: appController
      inCard: true
    }
  })";

class NodeGroupTest : public testing::Test {
 protected:
  void SetUp() override {
    scene.ui.setLanguage(AppLanguage::english);
    scene.ui.system().setReducedMotion(true);  // the body opens at once
  }

  // Server "a" is selected and connected, which makes "s1" the current group. "a" has a flag code
  // with a picture, "b" a code without one, and "c" and "d" have none. Tests change the returned
  // state and publish it again to move on from here.
  EngineState twoProviders() {
    EngineState s;
    SubscriptionView one = test::ControllerScene::provider("s1", {"a", "b", "c"});
    one.nodes[0].flagCode = QStringLiteral("jp");
    one.nodes[1].flagCode = QStringLiteral("zz");
    s.subscriptions = {one, test::ControllerScene::provider("s2", {"d"})};
    s.selectedTag = QStringLiteral("a");
    s.automaticSelection = false;
    s.phase = DisplayPhase::connected;
    return s;
  }
  // The state goes out first because the scene's bindings fetch groups 0 and 1 from the
  // subscription model while it loads.
  void load(const EngineState& state) {
    scene.publish(state);
    ASSERT_NE(scene.load(kGroupsScene), nullptr);
  }
  // The value and the testing mark are independent: latency(0, true) is a failed server that is
  // being tested again.
  void latency(std::optional<int> ms, bool testing = false) {
    LatencyView view;
    if (ms) view.results.insert(QStringLiteral("a"), *ms);
    if (testing) view.retesting.insert(QStringLiteral("a"));
    scene.latency(view);
  }
  QVariant qmlRead(const QString& item, const char* name) {
    QQuickItem* it = scene.ui.find(item);
    // The item's own context is needed to resolve attached names such as "Accessible.name".
    return QQmlProperty(it, name, qmlContext(it)).read();
  }
  // An opened group's rows come a batch a frame after the tap.
  void awaitRows(std::initializer_list<const char*> rows, test::ControllerScene* in = nullptr) {
    // Tests that need another window size pass a scene of their own; null means the fixture's.
    test::ControllerScene& where = in != nullptr ? *in : scene;
    ASSERT_TRUE(test::spinUntil([&] {
      return std::all_of(rows.begin(), rows.end(), [&](const char* row) { return where.ui.find(row) != nullptr; });
    }));
    where.ui.settle();
  }
  QColor colour(const QString& item) { return scene.ui.property(item, "color").value<QColor>(); }
  // The clock's day, in local time.
  QDate today() const { return QDateTime::fromMSecsSinceEpoch(scene.clock.wallMs(), Qt::LocalTime).date(); }
  // Built on the clock's own day, so the header shows the time alone and no date, whatever day the
  // clock stands at.
  TimePoint localTime(int hour, int minute) const {
    const QDateTime t(today(), QTime(hour, minute), Qt::LocalTime);
    return TimePoint(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
  }
  const AppLocalizations& texts() { return scene.ui.texts().l10n(); }
  const UiTheme& theme() { return scene.ui.theme(); }

  test::ControllerScene scene{{600, 900}};
};

TEST_F(NodeGroupTest, ACollapsedCurrentGroupFollowsTheServersLatency) {
  load(twoProviders());
  EXPECT_EQ(scene.text("group-s1-status"), texts().groupCurrent("Server a"));
  EXPECT_EQ(scene.text("group-s1-badge-text"), texts().badgeInUse());
  latency(85);
  EXPECT_EQ(scene.text("group-s1-suffix"), " · 85 ms");
  // The suffix has a colour of its own, while the status text before it keeps the secondary
  // colour.
  EXPECT_EQ(colour("group-s1-suffix"), theme().success());
  EXPECT_EQ(colour("group-s1-status"), theme().secondaryText());
  latency(0);
  EXPECT_EQ(scene.text("group-s1-suffix"), " · " + texts().latencyFailed());
  EXPECT_EQ(colour("group-s1-suffix"), theme().error());
  // The failed result is still in the view, yet the suffix goes while the new test runs.
  latency(0, true);
  EXPECT_EQ(scene.text("group-s1-suffix"), "");
  // The other group only counts its servers.
  EXPECT_EQ(scene.text("group-s2-status"), texts().serverCount(1));
  EXPECT_EQ(scene.text("group-s2-suffix"), "");
}

TEST_F(NodeGroupTest, AConnectionReachesOnlyTheGroupWhoseLineItChanges) {
  EngineState s = twoProviders();
  s.phase = DisplayPhase::disconnected;
  load(s);
  EXPECT_EQ(scene.text("group-s1-badge-text"), texts().badgeSelected());
  // The state object is a child of the group's item and is found by its type, so its signals can
  // be counted directly.
  auto* current = scene.ui.find("group1")->findChild<NodeGroupState*>();
  auto* other = scene.ui.find("group2")->findChild<NodeGroupState*>();
  ASSERT_TRUE(current && other);
  // The spies are set up after loading, so signals sent while the scene was built do not count.
  QSignalSpy currentChanged(current, &NodeGroupState::changed);
  QSignalSpy otherChanged(other, &NodeGroupState::changed);

  s.phase = DisplayPhase::connected;
  scene.publish(s);
  EXPECT_EQ(scene.text("group-s1-badge-text"), texts().badgeInUse());
  // The line and the badge both change with the connection, but they are announced together in one
  // signal.
  EXPECT_EQ(currentChanged.count(), 1);
  // Its bindings are not evaluated again for a line that stays the same.
  EXPECT_EQ(otherChanged.count(), 0);
  EXPECT_EQ(scene.text("group-s2-status"), texts().serverCount(1));
}

TEST_F(NodeGroupTest, OneGroupStartingATestReachesOnlyThatGroupAndReadsNoZone) {
  EngineState s = twoProviders();
  // Both groups get an update time, so each has a local time that a needless rewording would have
  // to work out again.
  s.subscriptions[0].lastRefreshedAt = localTime(9, 5);
  s.subscriptions[1].lastRefreshedAt = localTime(9, 6);
  load(s);
  auto* first = scene.ui.find("group1")->findChild<NodeGroupState*>();
  auto* second = scene.ui.find("group2")->findChild<NodeGroupState*>();
  ASSERT_TRUE(first && second);
  QSignalSpy firstChanged(first, &NodeGroupState::changed);
  QSignalSpy secondChanged(second, &NodeGroupState::changed);
  QSignalSpy firstTest(first, &NodeGroupState::testChanged);
  QSignalSpy secondTest(second, &NodeGroupState::testChanged);

  // Loading has already read the zone, so only the difference across the publish counts.
  const quint64 reads = test::zoneReads();
  s.subscriptions[1].testing = true;
  scene.publish(s);
  EXPECT_EQ(test::zoneReads() - reads, 0u);
  EXPECT_TRUE(second->testing());
  EXPECT_EQ(second->testLabel(), texts().latencyTesting());
  // Only the test action's bindings hear it: the header's line stays as it was.
  EXPECT_EQ(secondTest.count(), 1);
  EXPECT_EQ(secondChanged.count(), 0);
  EXPECT_EQ(firstTest.count(), 0);
  EXPECT_EQ(firstChanged.count(), 0);
}

TEST_F(NodeGroupTest, ABusyGroupActionsSpinnerLoadsNoStyleLibrary) {
  // In a process of its own: other tests in this one load them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // On Linux this file lists the libraries mapped into the process, so a loaded QML module can be
  // told by its directory in the path.
  const auto mapped = [](const char* module) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QByteArray("/qml/") + module + "/");
  };
  // The threadsafe style runs the test anew in a fresh process. Exit code 2 means the spinner
  // never showed, which keeps a broken scene from passing as one that loaded no library; code 1
  // means a style library was mapped. _Exit leaves at once, without running destructors.
  EXPECT_EXIT(
      {
        EngineState s = twoProviders();
        s.subscriptions[0].testing = true;
        load(s);
        scene.ui.click("group-s1-header");
        if (!scene.shown("group-s1-test-spinner")) std::_Exit(2);
        std::_Exit(mapped("QtQuick/Templates") || mapped("QtQuick/Controls") ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(NodeGroupTest, UpdatingAndALastErrorReplaceTheLine) {
  EngineState s = twoProviders();
  // Refreshing and an error are set together, so the first check shows that updating wins over the
  // error.
  s.subscriptions[0].refreshing = true;
  // The engine sends this message in Chinese, and the header is expected to show the app's own
  // text for it, coreSubscriptionRevoked.
  s.subscriptions[0].lastError = QStringLiteral("当前订阅已失效，请向服务商获取新的订阅。");
  load(s);
  latency(85);
  EXPECT_EQ(scene.text("group-s1-status"), texts().commonUpdating());
  EXPECT_EQ(scene.text("group-s1-suffix"), "");
  scene.ui.click("group-s1-header");
  EXPECT_FALSE(scene.ui.find("group-s1-update")->isEnabled());
  EXPECT_TRUE(scene.shown("group-s1-update-spinner"));
  EXPECT_EQ(scene.text("group-s1-update-label"), texts().commonUpdating());
  // An update in progress blocks only the update action; the latency test stays available.
  EXPECT_TRUE(scene.ui.find("group-s1-test")->isEnabled());

  s.subscriptions[0].refreshing = false;
  scene.publish(s);
  scene.ui.click("group-s1-header");  // collapse again
  EXPECT_EQ(scene.text("group-s1-status"), texts().coreSubscriptionRevoked());
  EXPECT_EQ(colour("group-s1-status"), theme().error());
  // The 85 is still known, but a line that shows an error takes no suffix.
  EXPECT_EQ(scene.text("group-s1-suffix"), "");
}

TEST_F(NodeGroupTest, AnExpandedGroupShowsCountAndUpdateTime) {
  EngineState s = twoProviders();
  s.subscriptions[0].lastRefreshedAt = localTime(9, 5);
  load(s);
  latency(85);
  scene.ui.click("group-s1-header");
  scene.ui.click("group-s2-header");
  EXPECT_EQ(scene.text("group-s1-status"), texts().serverCount(3) + " · " + texts().updatedAt("09:05"));
  // An open group drops the suffix although the latency of its current server is known.
  EXPECT_EQ(scene.text("group-s1-suffix"), "");
  EXPECT_EQ(scene.text("group-s2-status"), texts().serverCount(1) + " · " + texts().notUpdatedYet());
  // Opening a group must not select any of its servers.
  EXPECT_EQ(scene.engine.script.selectNode.calls(), 0);
}

TEST_F(NodeGroupTest, ANewDayDatesTheUpdateTimeWithTheNextState) {
  EngineState s = twoProviders();
  s.subscriptions[0].lastRefreshedAt = localTime(9, 5);
  load(s);
  scene.ui.click("group-s1-header");
  // Taken before the clock jumps, because today() follows the clock and would name the next day
  // afterwards.
  const QString updatedDay = today().toString(QStringLiteral("yyyy-MM-dd"));
  EXPECT_EQ(scene.text("group-s1-status"), texts().serverCount(3) + " · " + texts().updatedAt("09:05"));

  // Midnight passes; the next state changes nothing the group shows, yet words it anew.
  scene.clock.jumpWall(std::chrono::hours(24));
  scene.publish(s);
  EXPECT_EQ(scene.text("group-s1-status"),
            texts().serverCount(3) + " · " + texts().updatedAt(updatedDay + " 09:05"));
}

TEST_F(NodeGroupTest, AutomaticSelectionMarksTheAutoRowOfTheCurrentGroupOnly) {
  EngineState s = twoProviders();
  s.automaticSelection = true;
  load(s);
  scene.ui.click("group-s1-header");
  awaitRows({"group-s1-auto"});
  scene.ui.click("group-s2-header");
  awaitRows({"server-c", "server-d"});
  // In automatic mode no server row counts as selected, not even the one in use, which gets a
  // "current" mark instead of the tick.
  for (const char* tag : {"server-a", "server-b", "server-c", "server-d"}) {
    SCOPED_TRACE(tag);
    EXPECT_FALSE(scene.ui.property(tag, "selected").toBool());
    EXPECT_FALSE(scene.shown(QString(tag) + "-tick"));
  }
  EXPECT_TRUE(scene.ui.property("group-s1-auto", "selected").toBool());
  EXPECT_EQ(scene.text("group-s1-auto-subtitle"), "Server a");
  EXPECT_TRUE(scene.shown("server-a-current"));
  EXPECT_FALSE(scene.shown("server-b-current"));
  // Automatic mode is on, but the server in use belongs to "s1", so this group's automatic row
  // stays unmarked and names no server.
  EXPECT_FALSE(scene.ui.property("group-s2-auto", "selected").toBool());
  EXPECT_FALSE(scene.shown("group-s2-auto-subtitle"));

  // Turning automatic mode off moves the selection from the automatic row to "a", and the tick
  // takes the place of the "current" mark.
  s.automaticSelection = false;
  scene.publish(s);
  EXPECT_TRUE(scene.ui.property("server-a", "selected").toBool());
  EXPECT_TRUE(scene.shown("server-a-tick"));
  EXPECT_FALSE(scene.shown("server-a-current"));
  EXPECT_FALSE(scene.ui.property("group-s1-auto", "selected").toBool());
}

TEST_F(NodeGroupTest, RowsAndActionsSendTheirCommands) {
  load(twoProviders());
  scene.ui.click("group-s1-header");
  // The controller keeps open groups by subscription id.
  EXPECT_EQ(scene.controller.expanded(), QSet<QString>{"s1"});
  awaitRows({"server-b"});
  scene.ui.click("server-b");
  scene.ui.click("group-s1-auto");
  scene.ui.click("group-s1-test");
  scene.ui.click("group-s1-update");
  scene.ui.settle();
  // A server row sends its own tag, while the automatic row and both actions send the id of the
  // subscription.
  EXPECT_EQ(scene.engine.script.selectNode.args(), QList<QString>{"b"});
  EXPECT_EQ(scene.engine.script.selectAutomatic.args(), QList<QString>{"s1"});
  EXPECT_EQ(scene.engine.script.testLatency.args(), QList<QString>{"s1"});
  EXPECT_EQ(scene.engine.script.refreshSubscription.args(), QList<QString>{"s1"});
}

TEST_F(NodeGroupTest, ServersWithoutAFlagPictureShowTheGlobe) {
  load(twoProviders());
  scene.ui.click("group-s1-header");
  awaitRows({"server-a", "server-b", "server-c"});
  EXPECT_TRUE(scene.ui.find("server-a")->findChild<QQuickItem*>() != nullptr);
  // The flag is recognised among the row's descendants by its "globe" property. A row without one
  // fails the test here, so the false returned after it cannot pass for a picture.
  const auto globe = [&](const char* row) {
    QQuickItem* item = scene.ui.find(row);
    for (QQuickItem* child : item->findChildren<QQuickItem*>()) {
      if (child->property("globe").isValid()) return child->property("globe").toBool();
    }
    ADD_FAILURE() << "no flag in " << row;
    return false;
  };
  EXPECT_FALSE(globe("server-a"));  // jp
  EXPECT_TRUE(globe("server-b"));   // a code without a picture
  EXPECT_TRUE(globe("server-c"));   // no code
}

TEST_F(NodeGroupTest, WithoutSingleServerRetestsTheLatencyIsPlainText) {
  // Set before loading, so the rows are built without retests from the start.
  scene.engine.canRetest = false;
  load(twoProviders());
  latency(85);
  scene.ui.click("group-s1-header");
  awaitRows({"server-a"});
  // The chip is not merely hidden: no such item exists, and the plain text stands in its place.
  EXPECT_EQ(scene.ui.find("server-a-latency-chip"), nullptr);
  EXPECT_TRUE(scene.shown("server-a-latency-text"));
  EXPECT_EQ(scene.text("server-a-latency-text"), "85 ms");
}

TEST_F(NodeGroupTest, ASecondTapOnAWaitingRetestShowsNoSecondNote) {
  load(twoProviders());
  scene.ui.click("group-s1-header");
  awaitRows({"server-a"});
  // The held answer keeps the retest pending until the test completes it, which leaves time for a
  // second tap.
  Completer<std::optional<RetestNote>> answer = scene.engine.script.retestNode.pushHeld();
  scene.ui.click("server-a-latency-chip");
  EXPECT_TRUE(AwaitingRetestNotes::contains("a"));
  // The engine shares one pending answer per tag.
  scene.engine.script.retestNode.pushHeld();
  scene.ui.click("server-a-latency-chip");
  // The second tap still reaches the engine; what it must not do is add a second note.
  EXPECT_EQ(scene.engine.script.retestNode.calls(), 2);
  answer.complete(RetestNote::busyAll);
  scene.ui.settle();
  EXPECT_FALSE(AwaitingRetestNotes::contains("a"));
  // A depth of 1 shows that the one answer opened a single sheet although two taps were waiting.
  EXPECT_EQ(scene.ui.sheets().depth(), 1);
  EXPECT_EQ(scene.text("sheet-description"), texts().retestBusyAll());
}

TEST_F(NodeGroupTest, AFailedRetestOrANoteAfterTheGroupLeftShowsNothing) {
  load(twoProviders());
  scene.ui.click("group-s1-header");
  awaitRows({"server-a", "server-b"});
  // A failed retest must take its tag off the waiting list without showing a note. A tag left
  // there would still count as awaiting an answer.
  scene.engine.script.retestNode.pushFailure(std::runtime_error("kernel gone"));
  scene.ui.click("server-a-latency-chip");
  scene.ui.settle();
  EXPECT_FALSE(AwaitingRetestNotes::contains("a"));
  EXPECT_EQ(scene.ui.sheets().depth(), 0);

  Completer<std::optional<RetestNote>> answer = scene.engine.script.retestNode.pushHeld();
  scene.ui.click("server-b-latency-chip");
  ASSERT_NE(scene.load("import QtQuick\nItem {}"), nullptr);  // the groups leave the screen
  // The answer comes after the group that asked has gone. It must open no sheet, and the tag still
  // has to leave the waiting list.
  answer.complete(RetestNote::noResult);
  scene.ui.settle();
  EXPECT_FALSE(AwaitingRetestNotes::contains("b"));
  EXPECT_EQ(scene.ui.sheets().depth(), 0);
}

TEST_F(NodeGroupTest, EachNoteShowsItsOwnTextUnderOneTitleWithOneButton) {
  load(twoProviders());
  QQuickItem* group = scene.ui.find("group1");
  const struct {
    RetestNote note;
    QString text;
  } cases[] = {{RetestNote::busyAll, texts().retestBusyAll()},
               {RetestNote::busySubscriptions, texts().retestBusySubscriptions()},
               {RetestNote::waitConnection, texts().retestWaitConnection()},
               {RetestNote::nextConnection, texts().retestNextConnection()},
               {RetestNote::unsupported, texts().retestUnsupported()},
               {RetestNote::noResult, texts().retestNoResult()},
               {RetestNote::unusable, texts().retestUnusable()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // showNote is a function of the QML item, so it is called by name with a QVariant, and the
    // note travels as its enum name.
    QMetaObject::invokeMethod(group, "showNote", Q_ARG(QVariant, enumName(c.note)));
    scene.ui.settle();
    EXPECT_EQ(scene.text("sheet-title"), texts().latencyTest());
    EXPECT_EQ(scene.text("sheet-description"), c.text);
    EXPECT_EQ(scene.text("sheet-ok-label"), texts().commonOk());
    // Closing the sheet brings the depth back to zero, so the next case cannot read the text of
    // this one.
    scene.ui.click("sheet-ok");
    EXPECT_EQ(scene.ui.sheets().depth(), 0);
  }
  // The cases above take both sides from the same texts, so one English wording is pinned here as
  // a literal.
  EXPECT_EQ(texts().retestNoResult(), "No result this time. Tap again in a moment.");
}

TEST_F(NodeGroupTest, LargeTextInARowUnder400MovesTheTrailingPartDown) {
  // Wrapping needs both large text and a narrow row. This scale meets the first condition, so the
  // width alone decides below.
  scene.ui.setTextScale(1.4);
  load(twoProviders());
  latency(85);
  scene.ui.click("group-s1-header");
  awaitRows({"server-a"});
  for (const auto& [width, narrow] : {std::pair{399, true}, std::pair{400, false}}) {
    SCOPED_TRACE(width);
    // The window stays 600 wide, so the row must react to its own width and not to the window's.
    scene.ui.find("group1")->setWidth(width);
    scene.ui.settle();
    QQuickItem* title = scene.ui.find("server-a-title");
    QQuickItem* trailing = scene.ui.find("server-a-trailing");
    const QPointF t = title->mapToScene({0, 0});
    const QPointF r = trailing->mapToScene({0, 0});
    if (narrow) {
      // Wrapped, the trailing part starts at or below the title's lower edge, and the chip shrinks
      // to 32.
      EXPECT_GE(r.y(), t.y() + title->height());
      EXPECT_EQ(scene.ui.property("server-a-latency", "chipHeight").toDouble(), 32);
    } else {
      // Unwrapped, it overlaps the title's height and stands to its right, and the chip keeps the
      // full 44.
      EXPECT_LT(r.y(), t.y() + title->height());
      EXPECT_GT(r.x(), t.x() + title->width());
      EXPECT_EQ(scene.ui.property("server-a-latency", "chipHeight").toDouble(), 44);
    }
  }
}

TEST_F(NodeGroupTest, TheAutomaticRowNeverCutsItsTitleBesideTheCurrentServer) {
  // 324: the group in a 360 px window.
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::german, AppLanguage::french}) {
    SCOPED_TRACE(static_cast<int>(language));
    // Each language gets a fresh window, narrower than the fixture's 600 pixels.
    test::ControllerScene narrow{{360, 900}};
    narrow.ui.setLanguage(language);
    narrow.ui.system().setReducedMotion(true);
    EngineState s = twoProviders();
    s.automaticSelection = true;
    // A long server name makes the automatic row compete for width between its title and the
    // current server.
    s.subscriptions[0].nodes[0].name = QStringLiteral("香港 02 · Premium");
    narrow.publish(s);
    ASSERT_NE(narrow.load(kGroupsScene), nullptr);
    narrow.ui.find("group1")->setWidth(324);
    narrow.ui.click("group-s1-header");
    awaitRows({"group-s1-auto", "server-a"}, &narrow);
    QQuickItem* title = narrow.ui.find("group-s1-auto-title");
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->property("truncated").toBool());
    // The title gets at least the width its text asks for, so it is not squeezed even where it is
    // not marked as truncated.
    EXPECT_GE(title->width(), title->implicitWidth());
    EXPECT_EQ(narrow.text("group-s1-auto-subtitle"), QStringLiteral("香港 02 · Premium"));
    // The current server goes under the title, and the server rows start below it.
    QQuickItem* row = narrow.ui.find("group-s1-auto");
    const double titleBottom = title->mapToScene({0, title->height()}).y();
    EXPECT_GE(narrow.ui.find("group-s1-auto-trailing")->mapToScene({0, 0}).y(), titleBottom);
    EXPECT_GE(narrow.ui.find("server-a")->mapToScene({0, 0}).y(), row->mapToScene({0, row->height()}).y());
  }
  // With room, it stays one line.
  EngineState s = twoProviders();
  s.automaticSelection = true;
  load(s);
  scene.ui.click("group-s1-header");
  QQuickItem* title = scene.ui.find("group-s1-auto-title");
  // The trailing part starts above the title's lower edge, which means that both share a line.
  EXPECT_LT(scene.ui.find("group-s1-auto-trailing")->mapToScene({0, 0}).y(), title->mapToScene({0, title->height()}).y());
}

TEST_F(NodeGroupTest, TheGroupsActionsStayInsideANarrowGroupAndShareALineWhenTheyFit) {
  // 324: the group in a 360 px window. The French and Russian actions need more than
  // its width together; the English ones fit.
  const struct {
    AppLanguage language;
    bool oneLine;
  } cases[] = {{AppLanguage::french, false}, {AppLanguage::russian, false}, {AppLanguage::english, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    test::ControllerScene narrow{{360, 900}};
    narrow.ui.setLanguage(c.language);
    narrow.ui.system().setReducedMotion(true);
    narrow.publish(twoProviders());
    ASSERT_NE(narrow.load(kGroupsScene), nullptr);
    QQuickItem* group = narrow.ui.find("group1");
    group->setWidth(324);
    narrow.ui.click("group-s1-header");
    awaitRows({"group-s1-auto", "server-a"}, &narrow);
    // The group and its actions have different parents, so their boxes are compared in scene
    // coordinates.
    const QRectF inside = group->mapRectToScene(QRectF(0, 0, group->width(), group->height()));
    QRectF boxes[2];
    int k = 0;
    for (const char* name : {"group-s1-test", "group-s1-update"}) {
      QQuickItem* action = narrow.ui.find(name);
      ASSERT_NE(action, nullptr) << name;
      boxes[k] = action->mapRectToScene(QRectF(0, 0, action->width(), action->height()));
      EXPECT_TRUE(inside.contains(boxes[k])) << name;
      // An action narrower than its implicit width would have to cut its label to fit.
      EXPECT_GE(action->width(), action->implicitWidth()) << name;
      ++k;
    }
    EXPECT_FALSE(boxes[0].intersects(boxes[1]));
    // Equal upper edges mean one line: expected for English, while French and Russian must break
    // into two.
    EXPECT_EQ(boxes[0].top() == boxes[1].top(), c.oneLine);
    // The rows below start under the actions.
    EXPECT_GE(narrow.ui.find("group-s1-auto")->mapToScene({0, 0}).y(), std::max(boxes[0].bottom(), boxes[1].bottom()));
  }
}

// A long group opened from the keyboard builds its rows a batch a turn: once they are
// in, every row in view stands in order, the current server alone carries the check
// mark, and Tab walks from the automatic row down the servers.
TEST_F(NodeGroupTest, ALongGroupOpensWithEveryRowInViewInOrderAndTheCurrentOneChecked) {
  QStringList tags;
  for (int i = 0; i < 40; ++i) tags << QStringLiteral("t%1").arg(i);
  EngineState s;
  s.subscriptions = {test::ControllerScene::provider("s1", tags), test::ControllerScene::provider("s2", {"d"})};
  // The tenth row sits inside the part that is checked, with rows on both sides that must stay
  // without a tick.
  s.selectedTag = QStringLiteral("t9");
  s.automaticSelection = false;
  load(s);
  QQuickItem* header = scene.ui.find("group-s1-header");
  // Focus and Return open the group as a keyboard user would, with no tap involved.
  header->forceActiveFocus(Qt::TabFocusReason);
  scene.ui.key(Qt::Key_Return);
  // The last row wholly in the 900-pixel view: header, actions and the automatic row above.
  ASSERT_TRUE(test::spinUntil([&] { return scene.ui.find("server-t13") != nullptr; }));
  scene.ui.settle();

  const double rowHeight = scene.ui.find("server-t0")->height();
  for (int i = 0; i < 14; ++i) {
    const QString row = QStringLiteral("server-t%1").arg(i);
    SCOPED_TRACE(row.toStdString());
    QQuickItem* item = scene.ui.find(row);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    // The position must be an exact multiple of the row height: row 3 stands at three heights. A
    // batch put in the wrong place or a gap between batches would break this.
    EXPECT_EQ(item->y(), i * rowHeight);
    EXPECT_EQ(scene.text(row + "-title"), "Server " + tags[i]);
    EXPECT_EQ(scene.shown(row + "-tick"), i == 9);
  }
  EXPECT_TRUE(scene.ui.property("server-t9", "selected").toBool());

  // Focus starts on the automatic row, so three steps must land on t0, t1 and t2 in turn.
  scene.ui.find("group-s1-auto")->forceActiveFocus(Qt::TabFocusReason);
  for (int i = 0; i < 3; ++i) {
    scene.ui.key(Qt::Key_Tab);
    // A row's retest chip follows the row in the chain.
    if (scene.ui.window().activeFocusItem()->objectName().endsWith("-chip")) scene.ui.key(Qt::Key_Tab);
    EXPECT_EQ(scene.ui.window().activeFocusItem()->objectName(), QStringLiteral("server-t%1").arg(i));
  }
}

// Opening a group makes its actions in the turn of the tap; its server rows come in
// the turns after it, the first of them included.
TEST_F(NodeGroupTest, TheTurnThatOpensAGroupMakesNoServerRow) {
  load(twoProviders());
  auto* state = scene.ui.find("group1")->findChild<NodeGroupState*>();
  ASSERT_NE(state, nullptr);
  // Calling the state directly keeps the event loop from running before the two checks that
  // follow, so they see only what this turn made.
  state->toggle();
  EXPECT_NE(scene.ui.find("group-s1-test"), nullptr);
  EXPECT_EQ(scene.ui.find("server-a"), nullptr);
  // "c" is the last server of the group, so waiting for it gives the earlier rows time to arrive
  // as well.
  ASSERT_TRUE(test::spinUntil([&] { return scene.ui.find("server-c") != nullptr; }));
  scene.ui.settle();
  for (const char* row : {"server-a", "server-b", "server-c"}) EXPECT_TRUE(scene.shown(row)) << row;
}

TEST_F(NodeGroupTest, TheHeaderIsOneButtonAndItsChevronTurns) {
  // The fixture turns reduced motion on, so it has to be off here for the chevron to have a
  // turning time.
  scene.ui.system().setReducedMotion(false);
  load(twoProviders());
  EXPECT_EQ(qmlRead("group-s1-header", "Accessible.role").toInt(), static_cast<int>(QAccessible::Button));
  // The name says what a tap will do: expand while the group is closed, collapse once it is open.
  EXPECT_EQ(qmlRead("group-s1-header", "Accessible.name").toString(), texts().groupExpand("Provider s1"));
  EXPECT_EQ(scene.ui.property("group-s1-chevron", "turnMs").toInt(), 180);
  scene.ui.click("group-s1-header");
  EXPECT_EQ(qmlRead("group-s1-header", "Accessible.name").toString(), texts().groupCollapse("Provider s1"));

  scene.ui.system().setReducedMotion(true);
  scene.ui.settle();
  // With a turning time of zero the chevron stands at its final 180 degrees right after the tap,
  // so the check below needs no clock step.
  EXPECT_EQ(scene.ui.property("group-s2-chevron", "turnMs").toInt(), 0);
  scene.ui.click("group-s2-header");
  EXPECT_EQ(scene.ui.property("group-s2-chevron", "rotation").toDouble(), 180);
}

}  // namespace
}  // namespace vantor
