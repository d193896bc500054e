/*
 * Drives the home page inside the loaded shell over a scripted engine, checking both what the page
 * shows and what it asks the engine to do. The fixture's build() publishes a first state, installs
 * the shell and loads the QML, so it has to run before an item is looked up. After that publish()
 * and latency() push changes through the same scene. Tests find items by object name, click or
 * press keys, then read texts, properties, the controller's expanded groups and the calls the
 * engine recorded. Server rows arrive over several frames, so tests wait for them with spinUntil.
 */
#include <QAccessible>
#include <QQmlProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "support/event_loop.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/qt_printers.h"
#include "support/ui/controller_scene.h"
#include "theme/ui_theme.h"
#include "ui/generated/vantor_texts.h"
#include "ui/shell_state.h"
#include "ui/ui_rules.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

// The shell with its home page over the fake engine, in English.
class HomePageTest : public testing::Test {
 protected:
  // Set before build() loads the page, so reduced motion applies from the first frame.
  void SetUp() override { scene.ui.system().setReducedMotion(true); }
  // The state reaches the engine before the shell and the QML exist, so the page's first layout
  // already has it. The language argument overwrites the one in the state. ASSERT_NE needs a void
  // function, and a failure there leaves build() only, not the calling test.
  void build(EngineState state = {}, AppLanguage language = AppLanguage::english) {
    state.prefs.language = language;
    m_state = state;
    scene.engine.publishState(state);
    shell = std::make_unique<ShellState>(scene.ui.session(), scene.controller, &window, QList<UiLocale>{});
    shell->install(scene.ui.engine());
    ASSERT_NE(scene.load("import Vantor.Ui\nVantorApp {}"), nullptr);
    scene.ui.settle();
  }
  // Forces English whatever the state carries; tests for other languages call scene.publish
  // directly. The copy in m_state lets a test change one field of the last state.
  void publish(EngineState state) {
    state.prefs.language = AppLanguage::english;
    m_state = state;
    scene.publish(state);
  }
  // Gives two subscriptions, s1 with servers a and b, and s2 with c. Passing std::nullopt keeps
  // the servers but selects none, which the page treats differently from a state without
  // subscriptions.
  static EngineState withServers(DisplayPhase phase, std::optional<QString> selected = QStringLiteral("a")) {
    EngineState s;
    s.subscriptions = {test::ControllerScene::provider("s1", {"a", "b"}), test::ControllerScene::provider("s2", {"c"})};
    s.selectedTag = selected;
    s.automaticSelection = false;
    s.phase = phase;
    return s;
  }
  // Both arguments concern server a, the default selection of withServers. Without ms there is no
  // result entry at all, while (85, true) is an earlier result that is being measured again.
  void latency(std::optional<int> ms, bool testing) {
    LatencyView view;
    if (ms) view.results.insert(QStringLiteral("a"), *ms);
    if (testing) view.retesting.insert(QStringLiteral("a"));
    scene.latency(view);
  }
  QString text(const char* name) { return scene.text(name); }
  QVariant qmlRead(const char* item, const char* name) {
    QQuickItem* it = scene.ui.find(item);
    // The item's QML context supplies the imports that resolve an attached property such as
    // Accessible.name, which a plain property() read would not find. The item must exist.
    return QQmlProperty(it, name, qmlContext(it)).read();
  }
  const AppLocalizations& texts() { return scene.ui.texts().l10n(); }
  const UiTheme& theme() { return scene.ui.theme(); }

  test::ControllerScene scene{{1040, 840}};
  test::FakeWindowPlugin window;
  // Declared after scene and window, from which it is built, so it is destroyed before them.
  std::unique_ptr<ShellState> shell;
  EngineState m_state;
};

TEST_F(HomePageTest, WithoutSubscriptionsTheSwitchOffersToAddOne) {
  build();
  QSignalSpy tools(shell.get(), &ShellState::toolRequested);
  EXPECT_EQ(text("home-status-text"), texts().statusDisconnected());
  EXPECT_EQ(text("home-second-line"), texts().homeAddToConnect());
  EXPECT_FALSE(scene.ui.property("home-switch", "value").toBool());
  EXPECT_TRUE(scene.shown("home-empty"));
  EXPECT_FALSE(scene.shown("home-providers"));
  EXPECT_FALSE(scene.shown("home-traffic"));
  // A null result means the chart was not created at all, which is stricter than the hidden checks
  // above.
  EXPECT_EQ(scene.ui.find("traffic-chart"), nullptr);
  scene.ui.click("home-switch");
  // With no server to connect to, the click leaves as a tool request and the engine gets no
  // connection call.
  EXPECT_EQ(scene.engine.script.setConnection.calls(), 0);
  ASSERT_EQ(tools.size(), 1);
  EXPECT_EQ(tools[0][0].toString(), "addSubscription");
  // The tool's chooser opened; close it to reach the page again.
  scene.ui.key(Qt::Key_Escape);
  scene.ui.click("home-add");
  EXPECT_EQ(tools.size(), 2);
}

TEST_F(HomePageTest, TheFirstSubscriptionBringsLiveGroupsAndTrafficAndTheLastTakesThemAway) {
  build();
  EXPECT_EQ(scene.ui.find("group-s1"), nullptr);
  publish(withServers(DisplayPhase::connected));
  ASSERT_TRUE(scene.shown("group-s1"));
  ASSERT_TRUE(scene.shown("group-s2"));
  // The group takes the full width of its container less two units.
  EXPECT_EQ(scene.ui.find("group-s2")->width(), scene.ui.find("home-providers")->width() - 2);
  scene.ui.click("group-s2-header");
  EXPECT_EQ(scene.controller.expanded(), QSet<QString>{"s2"});
  // An opened group's rows come a batch a frame after the tap.
  ASSERT_TRUE(test::spinUntil([&] { return scene.ui.find("server-c") != nullptr; }));
  scene.ui.settle();
  EXPECT_TRUE(scene.shown("server-c"));
  ASSERT_TRUE(scene.shown("traffic-card"));
  // The card reads the page's controller: a second of traffic shows in its figures.
  scene.engine.publishTraffic(TrafficSeries{}.append(TrafficSample{0, 3 * 1024 * 1024}));
  scene.ui.settle();
  // The sample holds 3 * 1024 * 1024 = 3145728 bytes for the download, so the figure of 3.0 MB/s
  // also pins units counted in steps of 1024.
  EXPECT_EQ(text("traffic-download-value") + " " + text("traffic-download-unit"), "3.0 MB/s");

  // Removing the last subscription destroys the groups and the traffic card instead of hiding
  // them. The publish after it must create them again, and does so in the disconnected phase, so
  // they depend on subscriptions and not on a connection.
  publish(EngineState{});
  EXPECT_EQ(scene.ui.find("group-s1"), nullptr);
  EXPECT_EQ(scene.ui.find("traffic-card"), nullptr);
  publish(withServers(DisplayPhase::disconnected));
  EXPECT_TRUE(scene.shown("group-s1"));
  EXPECT_TRUE(scene.shown("traffic-card"));
}

TEST_F(HomePageTest, StatusLineAndSecondLinePerSelection) {
  build(withServers(DisplayPhase::disconnected, std::nullopt));
  EXPECT_EQ(text("home-status-text"), texts().statusDisconnected());
  EXPECT_EQ(text("home-second-line"), texts().sidebarNoServer());
  // Without a selected server there is no current group for the status row to open, so the row is
  // disabled and its accessible name is the bare status.
  EXPECT_FALSE(scene.ui.find("home-status")->isEnabled());
  EXPECT_EQ(qmlRead("home-status", "Accessible.name").toString(), texts().statusDisconnected());
  EXPECT_TRUE(scene.shown("home-providers"));
  EXPECT_TRUE(scene.shown("traffic-chart"));

  publish(withServers(DisplayPhase::disconnected));
  // While disconnected the name is wrapped in the homeSelectedServer wording; a connected page
  // appends the bare name instead.
  EXPECT_EQ(text("home-status-text"), texts().statusDisconnected() + " · " + texts().homeSelectedServer("Server a"));
  EXPECT_EQ(text("home-second-line"), texts().homeSwitchToConnect());
  EXPECT_TRUE(scene.ui.find("home-status")->isEnabled());
  EXPECT_EQ(qmlRead("home-status", "Accessible.name").toString(),
            texts().homeStatusSemantics(texts().statusDisconnected(), "Server a"));
  EXPECT_EQ(qmlRead("home-switch", "Accessible.name").toString(), texts().homeSwitchSemantics());
}

TEST_F(HomePageTest, AListedSubscriptionWithoutServersIsNotAskedForAgain) {
  // A plain http:// link the client refused: listed, with its error and no servers.
  EngineState refused;
  SubscriptionView plain = test::ControllerScene::provider("s1", {});
  plain.url = QStringLiteral("http://example.com/s1");
  plain.lastError = QStringLiteral("订阅链接必须是 https:// 开头。");
  refused.subscriptions = {plain};
  refused.phase = DisplayPhase::disconnected;
  build(refused);
  EXPECT_TRUE(scene.shown("group-s1"));
  EXPECT_EQ(text("home-status-text"), texts().statusDisconnected());
  // The line depends on a subscription being listed, not on it having servers, so it does not fall
  // back to the homeAddToConnect text of an empty page.
  EXPECT_EQ(text("home-second-line"), texts().sidebarNoServer());
}

TEST_F(HomePageTest, TheLatencyFollowsOnlyAFinishedPositiveResult) {
  build(withServers(DisplayPhase::connected));
  EXPECT_EQ(text("home-status-text"), texts().statusConnected() + " · Server a");
  // Three cases without a figure: 85 ms while a new test runs, no result, and a result of 0. They
  // run before the valid one, so the suffix is not yet on the page.
  for (const auto& [ms, testing] : {std::pair{std::optional<int>(85), true}, std::pair{std::optional<int>(), false},
                                    std::pair{std::optional<int>(0), false}}) {
    latency(ms, testing);
    EXPECT_EQ(text("home-status-latency"), "");
  }
  latency(85, false);
  // The suffix carries its own separator, so an empty text leaves no dangling dot in the status
  // line.
  EXPECT_EQ(text("home-status-latency"), " · 85 ms");
}

TEST_F(HomePageTest, TheConnectedDurationAdvancesWithEachTrafficSnapshot) {
  EngineState s = withServers(DisplayPhase::connected);
  s.connectedSince = TimePoint(std::chrono::milliseconds(scene.clock.wallMs()));
  build(s);
  TrafficSeries series;
  series.since = s.connectedSince;
  // Moves the wall clock to the given time after connecting, then publishes a snapshot, and only
  // then reads the line. The clock change comes first because the snapshot is what makes the page
  // work out the duration anew.
  const auto at = [&](std::chrono::seconds elapsed, qint64 down) {
    // The time point counts microseconds, so dividing by 1000 gives the milliseconds that
    // setWallMs takes.
    scene.clock.setWallMs(s.connectedSince->time_since_epoch().count() / 1000 +
                          std::chrono::milliseconds(elapsed).count());
    // The result of append has to be assigned back, so the series grows from call to call and each
    // snapshot differs from the one before.
    series = series.append(TrafficSample{0, down});
    scene.engine.publishTraffic(series);
    scene.ui.settle();
    return text("home-second-line");
  };
  EXPECT_EQ(at(59s, 1), texts().homeConnectedFor(texts().durationSeconds(59)));
  EXPECT_EQ(at(61s, 2), texts().homeConnectedFor(texts().durationMinutesSeconds(1, "01")));
  // 3661 s is 1 h 1 min 1 s; from an hour on the seconds are dropped.
  EXPECT_EQ(at(3661s, 3), texts().homeConnectedFor(texts().durationHoursMinutes(1, 1)));
}

TEST_F(HomePageTest, AFailureShowsItsCardAndTheSwitchReconnects) {
  build(withServers(DisplayPhase::failed));
  EXPECT_TRUE(scene.shown("home-failure"));
  EXPECT_EQ(text("home-failure-text"), texts().homeFailureDefault());
  EXPECT_EQ(text("home-second-line"), texts().homeRetryHint());
  EXPECT_FALSE(scene.ui.property("home-switch", "value").toBool());
  scene.ui.click("home-switch");
  // A failed phase shows the switch as off, so clicking it asks for a connection. The fake only
  // records the call and the phase stays failed, which leaves the card in place for the reconnect
  // button to add a second true.
  EXPECT_EQ(scene.engine.script.setConnection.args(), QList<bool>{true});
  scene.ui.click("home-reconnect");
  EXPECT_EQ(scene.engine.script.setConnection.args(), (QList<bool>{true, true}));

  EngineState s = withServers(DisplayPhase::failed);
  // A failure text without a translation must not reach an English page as it is; rawTextHidden
  // stands in for it.
  s.failureText = QStringLiteral("某个未收录的内核错误");
  publish(s);
  EXPECT_EQ(text("home-failure-text"), texts().rawTextHidden());
  publish(withServers(DisplayPhase::connected));
  EXPECT_FALSE(scene.shown("home-failure"));
}

TEST_F(HomePageTest, StatusRowAndSwitchServerOpenTheCurrentGroupAndNeverCloseIt) {
  build(withServers(DisplayPhase::failed));
  scene.ui.click("home-status");
  EXPECT_EQ(scene.controller.expanded(), QSet<QString>{"s1"});
  // The second click is the point of the test: a plain toggle would close s1 here.
  scene.ui.click("home-status");
  EXPECT_EQ(scene.controller.expanded(), QSet<QString>{"s1"});
  scene.ui.click("home-switch-server");
  EXPECT_EQ(scene.controller.expanded(), QSet<QString>{"s1"});
  // The header does toggle, so this click closes s1 and the next one has to open it again. Without
  // it the last check would pass even if the button did nothing.
  scene.ui.click("group-s1-header");
  scene.ui.click("home-switch-server");
  EXPECT_EQ(scene.controller.expanded(), QSet<QString>{"s1"});
}

TEST_F(HomePageTest, GlobalModeDropsTheRulesLinkButKeepsTheMethod) {
  build(withServers(DisplayPhase::disconnected));
  EXPECT_TRUE(scene.shown("home-rules-link"));
  EXPECT_EQ(text("home-rules-link-value"), texts().rulesSystem());
  QSignalSpy tools(shell.get(), &ShellState::toolRequested);
  scene.ui.click("home-rules-link");
  ASSERT_EQ(tools.size(), 1);
  EXPECT_EQ(tools[0][0].toString(), "rules");
  // The rules sheet opened; close it to reach the page again.
  scene.ui.key(Qt::Key_Escape);

  scene.ui.click("home-routing-segment-option-1");
  // The click only asks the engine for the mode. The fake sends no new state back, so the test
  // publishes the changed preference itself before it looks at the page.
  EXPECT_EQ(scene.engine.routingModes, QList<RoutingMode>{RoutingMode::global});
  EngineState s = withServers(DisplayPhase::disconnected);
  s.prefs.routingMode = RoutingMode::global;
  publish(s);
  EXPECT_FALSE(scene.shown("home-rules-link"));
  // The link to the rules goes away in global mode, but the tunnel method still applies and must
  // remain usable.
  EXPECT_TRUE(scene.shown("home-method"));
  scene.ui.click("home-method-segment-option-0");
  EXPECT_EQ(scene.engine.script.setTunnelMethod.args(), QList<TunnelMethod>{TunnelMethod::tun});
}

TEST_F(HomePageTest, NarrowControlsStackTheirLabels) {
  build(withServers(DisplayPhase::disconnected));
  QQuickItem* routing = scene.ui.find("home-routing");
  QQuickItem* link = scene.ui.find("home-rules-link");
  for (double s : {1.0, 1.3}) {
    SCOPED_TRACE(s);
    scene.ui.setTextScale(s);
    // The segment's width grows with the text only up to 1.25, while the label's share grows
    // without that cap. At scale 1 the edge is 100 + 216 + 14 = 330, and at 1.3 it is 130 + 270 +
    // 14 = 414.
    const double c = std::clamp(s, 1.0, 1.25);
    const double edge = 100 * s + 216 * c + 14;
    // The edge itself still fits side by side; one unit less stacks.
    for (const auto& [width, stacked] : {std::pair{edge - 1, true}, std::pair{edge, false}}) {
      routing->setWidth(width);
      scene.ui.settle();
      EXPECT_EQ(routing->property("stacked").toBool(), stacked) << width;
      const double labelBottom = scene.ui.find("home-routing-label")->y() + scene.ui.find("home-routing-label")->height();
      // Compares the real positions too, so a stacked flag that did not move the segment below its
      // label would fail.
      EXPECT_EQ(scene.ui.find("home-routing-segment")->y() >= labelBottom, stacked) << width;
    }
    // The link's limit scales with the text without a cap: 260 at scale 1 and 338 at 1.3.
    for (const auto& [width, stacked] : {std::pair{260 * s - 1, true}, std::pair{260 * s, false}}) {
      link->setWidth(width);
      scene.ui.settle();
      EXPECT_EQ(link->property("stacked").toBool(), stacked) << width;
      EXPECT_EQ(scene.ui.find("home-rules-link-value")->y() >= scene.ui.find("home-rules-link-title")->height(), stacked)
          << width;
    }
  }
}

TEST_F(HomePageTest, TheMethodSegmentMakesRoomForItsLongestWordAtFullSize) {
  build(withServers(DisplayPhase::disconnected), AppLanguage::german);
  for (const AppLanguage language : {AppLanguage::german, AppLanguage::japanese}) {
    SCOPED_TRACE(static_cast<int>(language));
    EngineState s = m_state;
    s.prefs.language = language;
    // Goes past the fixture's publish(), which would put the language back to English.
    scene.publish(s);
    for (const char* name : {"home-method-segment-option-0-label", "home-method-segment-option-1-label"}) {
      QQuickItem* label = scene.ui.find(name);
      ASSERT_NE(label, nullptr) << name;
      EXPECT_EQ(label->property("fontSizeMode").toInt(), 0) << name;  // Text.FixedSize
      EXPECT_EQ(label->property("lineCount").toInt(), 1) << name;
      // Together with the fixed font size and the single line, this shows that the word fits
      // without being shrunk or wrapped.
      EXPECT_LE(label->property("contentWidth").toDouble(), label->width()) << name;
    }
    EXPECT_FALSE(scene.ui.property("home-method", "stacked").toBool());
  }
}

// The mode card's segments share their width equally and cut no word in any language,
// wide or narrow, up to a large text size. An option whose equal share would have its
// label split inside a word ("TUN モー" / "ド") takes the width of its one line.
TEST_F(HomePageTest, TheModeSegmentsKeepEveryWordWholeInEveryLanguage) {
  build(withServers(DisplayPhase::disconnected));
  // Two windows, ten languages, four text scales and two segments make 160 layouts; the trace
  // below names the one that failed.
  for (const QSize window : {QSize(1040, 840), QSize(360, 640)}) {
    scene.ui.resize(window);
    for (const AppLanguage language :
         {AppLanguage::simplifiedChinese, AppLanguage::traditionalChinese, AppLanguage::english, AppLanguage::japanese,
          AppLanguage::korean, AppLanguage::german, AppLanguage::spanish, AppLanguage::french,
          AppLanguage::brazilianPortuguese, AppLanguage::russian}) {
      EngineState s = m_state;
      s.prefs.language = language;
      scene.publish(s);
      for (const double scale : {1.0, 1.25, 1.5, 1.75}) {
        scene.ui.setTextScale(scale);
        for (const char* segment : {"home-routing-segment", "home-method-segment"}) {
          SCOPED_TRACE(testing::Message() << window.width() << " " << static_cast<int>(language) << " @" << scale
                                          << " " << segment);
          QQuickItem* first = scene.ui.find(QStringLiteral("%1-option-0").arg(QLatin1String(segment)));
          QQuickItem* second = scene.ui.find(QStringLiteral("%1-option-1").arg(QLatin1String(segment)));
          ASSERT_TRUE(first != nullptr && second != nullptr);
          // The mean of both widths is what each option would get from an equal split. If the
          // split is equal, neither option exceeds it and the inner check is skipped.
          const double share = (first->width() + second->width()) / 2;
          for (int i = 0; i < 2; ++i) {
            QQuickItem* option = i == 0 ? first : second;
            QQuickItem* label = scene.ui.find(QStringLiteral("%1-option-%2-label").arg(QLatin1String(segment)).arg(i));
            EXPECT_EQ(test::wordsBroken(label), QStringList());
            // One unit of slack absorbs fractional text widths.
            EXPECT_LE(label->property("contentWidth").toDouble(), label->width() + 1);
            if (option->width() > share) {
              const double padding = option->width() - label->width();
              // An option may be wider only if the equal share would have broken a word. With
              // options of 120 and 100 the share is 110; a label of 100 in the wider one means a
              // padding of 20, so the text is tried at 90.
              EXPECT_TRUE(vantorBreaksAWord(label->property("text").toString(), label->property("font").value<QFont>(),
                                            share - padding));
              EXPECT_EQ(label->property("lineCount").toInt(), 1);
            }
          }
        }
      }
      // The next language is published at the normal size again, not at the 1.75 the loop ended
      // with.
      scene.ui.setTextScale(1);
    }
  }
}

TEST_F(HomePageTest, TheDotTakesThePhasesColour) {
  build(withServers(DisplayPhase::disconnected));
  // The order makes every publish change the phase: the page starts disconnected, and that case
  // comes last.
  const struct {
    DisplayPhase phase;
    QColor colour;
    QString status;
  } cases[] = {{DisplayPhase::connecting, theme().accent(), texts().statusConnecting()},
               {DisplayPhase::failed, theme().error(), texts().statusFailed()},
               {DisplayPhase::connected, theme().success(), texts().statusConnected()},
               {DisplayPhase::disconnected, theme().secondaryText(), texts().statusDisconnected()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.toStdString());
    publish(withServers(c.phase));
    EXPECT_EQ(scene.ui.property("home-status-dot", "color").value<QColor>(), c.colour);
    // Only the start is compared, because the server's name follows the status.
    EXPECT_TRUE(text("home-status-text").startsWith(c.status));
    // The switch already shows on while connecting, which is why a click in that phase means off.
    EXPECT_EQ(scene.ui.property("home-switch", "value").toBool(),
              c.phase == DisplayPhase::connected || c.phase == DisplayPhase::connecting);
  }
  // Turning the switch off while connecting disconnects.
  publish(withServers(DisplayPhase::connecting));
  scene.ui.click("home-switch");
  EXPECT_EQ(scene.engine.script.setConnection.args(), QList<bool>{false});
}

TEST_F(HomePageTest, TabWalksEveryControlFromTheSwitchAndSpaceActs) {
  build(withServers(DisplayPhase::connected));
  scene.ui.click("group-s1-header");
  ASSERT_TRUE(test::spinUntil([&] { return scene.ui.find("server-b") != nullptr; }));
  scene.ui.settle();
  scene.ui.find("home-switch")->forceActiveFocus(Qt::TabFocusReason);
  QStringList walk;
  // The limit of 40 ends the loop if focus never comes back to the switch, so a focus trap fails
  // the checks below instead of hanging the test.
  for (int i = 0; i < 40; ++i) {
    scene.ui.key(Qt::Key_Tab);
    QQuickItem* item = scene.ui.window().activeFocusItem();
    if (item == nullptr || item->objectName() == "home-switch") break;
    walk.append(item->objectName());
    // A control reached by Tab must also show its focus ring state, not merely hold the focus.
    EXPECT_TRUE(item->property("visualFocus").toBool()) << item->objectName().toStdString();
  }
  const QStringList expected = {"home-status",
                                "home-routing-segment-option-0",
                                "home-routing-segment-option-1",
                                "home-rules-link",
                                "home-method-segment-option-0",
                                "home-method-segment-option-1",
                                "group-s1-header",
                                "group-s1-test",
                                "group-s1-update",
                                "group-s1-auto",
                                "server-a",
                                "server-a-latency-chip",
                                "server-b",
                                "server-b-latency-chip",
                                "group-s2-header"};
  // Membership is checked, not the full sequence, so further controls may join the walk; the two
  // comparisons below fix the order that matters.
  for (const QString& name : expected) EXPECT_TRUE(walk.contains(name)) << name.toStdString();
  EXPECT_LT(walk.indexOf("home-status"), walk.indexOf("group-s1-header"));
  EXPECT_LT(walk.indexOf("server-a"), walk.indexOf("server-a-latency-chip"));

  // Space on a server row selects it; Enter on the second group's header opens it.
  scene.ui.find("server-b")->forceActiveFocus(Qt::TabFocusReason);
  scene.ui.key(Qt::Key_Space);
  EXPECT_EQ(scene.engine.script.selectNode.args(), QList<QString>{"b"});
  scene.ui.find("group-s2-header")->forceActiveFocus(Qt::TabFocusReason);
  scene.ui.key(Qt::Key_Return);
  EXPECT_TRUE(scene.controller.expanded().contains("s2"));
}

TEST_F(HomePageTest, ALongGroupBuildsOnlyTheRowsInView) {
  EngineState s = withServers(DisplayPhase::connected);
  QStringList tags;
  for (int i = 0; i < 500; ++i) tags.append(QStringLiteral("n%1").arg(i));
  s.subscriptions[0] = test::ControllerScene::provider("s1", tags);
  // The new list replaces server a, so the selection has to move to a tag that exists.
  s.selectedTag = QStringLiteral("n0");
  build(s);
  scene.ui.click("group-s1-header");
  const auto rows = [&] {
    int n = 0;
    auto* content = scene.ui.property("group-s1-list", "contentItem").value<QQuickItem*>();
    // Rows are children of the list's content item. The name prefix leaves out its other children,
    // and the visibility test leaves out rows kept but not shown.
    for (QQuickItem* item : content->childItems()) {
      if (item->objectName().startsWith("server-n") && item->isVisible()) ++n;
    }
    return n;
  };
  // The rows in view come a batch a frame.
  ASSERT_TRUE(test::spinUntil([&] { return rows() > 3; }));
  scene.ui.settle();
  EXPECT_GT(rows(), 3);
  // Loose bounds on purpose: more than 3 shows that rows arrived, fewer than 40 of 500 shows that
  // the list is not built whole.
  EXPECT_LT(rows(), 40);
  EXPECT_NE(scene.ui.find("server-n0"), nullptr);
  EXPECT_EQ(scene.ui.find("server-n300"), nullptr);
  // Scrolling the page brings the rows further down.
  QQuickItem* area = scene.ui.find("page-area");
  // The page scrolls, not the list, so the group must follow the page's position to know which
  // rows to build. 300 * 52 = 15600 skips 300 rows counted at 52 each.
  area->setProperty("contentY", 300 * 52);
  EXPECT_TRUE(test::spinUntil([&] { return scene.ui.find("server-n300") != nullptr; }));
  // Still under 40 after the jump, so the rows passed over do not pile up.
  EXPECT_LT(rows(), 40);
}

}  // namespace
}  // namespace vantor
