/*
 * Runs the whole shell in process against fakes and checks what the user would see. Data goes in
 * as engine states and events, passes through the controller into the shell and its scene, and is
 * read back from items found by object name; clicks and keys go the other way and show up in the
 * fakes' recorded calls or in the depth of the sheet stack. The shell must be installed in the
 * engine before the scene is loaded, and the event loop must settle before a result is read.
 * Whatever is published before the scene exists tests start-up; whatever comes after tests live
 * updates.
 */
#include <QAccessible>
#include <QFile>
#include <QQmlProperty>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <cmath>

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "models/subscription.h"
#include "state/vantor_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"
#include "theme/ui_theme.h"
#include "ui/generated/vantor_texts.h"
#include "ui/sheet_manager.h"
#include "ui/shell_state.h"

namespace vantor {
namespace {

using test::UiHarness;

// Builds a subscription whose texts all derive from its id and tags: providerOf("b", {"b1", "b2"})
// is named "Provider b" and holds "Node b1" and "Node b2". Tests compare the shown texts with
// these names, so a change of the pattern here breaks them.
SubscriptionView providerOf(const QString& id, const QStringList& tags) {
  SubscriptionView v;
  v.id = id;
  v.displayName = QStringLiteral("Provider ") + id;
  v.url = QStringLiteral("https://example.com/") + id;
  for (const QString& tag : tags) v.nodes.append(NodeView{tag, QStringLiteral("Node ") + tag, std::nullopt});
  return v;
}

// Whether this process has loaded the plug-in of the QML module in qml/<path>.
bool qmlPluginMapped(const char* path) {
  // The kernel lists each mapped file of the process here, a loaded plug-in's shared library among
  // them. If the list cannot be opened the answer is false, the same as for "not loaded", so a
  // caller that expects false should also expect true at a later point.
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  // The closing slash makes the match end at a whole directory name: a longer name that merely
  // begins with the given path does not count.
  return maps.readAll().contains(QByteArray("/qml/") + path + "/");
}

// Whether this process has loaded the TLS library.
bool tlsLibraryMapped() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libssl.so");
}

// Holds one shell over fakes. Constructing the fixture makes no scene, so a test can first set
// reduced motion, replace the locales or publish a state, and then call build().
class ShellTest : public testing::Test {
 protected:
  // The window gets its size first, so the first layout is already the one asked for. The shell is
  // made from the members as they stand at this call; a test that wants other locales assigns them
  // beforehand.
  void build(QSize size = {1040, 840}) {
    ui.resize(size);
    shell = std::make_unique<ShellState>(ui.session(), controller, &window, locales);
    shell->install(ui.engine());
    ui.loadScene("import Vantor.Ui\nVantorApp {}");
    ui.settle();
  }
  // Settles after publishing, so the scene has caught up when this returns. A test that needs to
  // look at the very turn of the publish calls engine.publishState itself.
  void publish(EngineState state) {
    engine.publishState(std::move(state));
    ui.settle();
  }
  void event(EngineEvent e) {
    engine.publishEvent(std::move(e));
    ui.settle();
  }
  // isVisible() is the effective state, false also when an ancestor is hidden. A missing item
  // counts as not visible too, so where a test must tell "hidden" from "not made" it compares
  // ui.find() with nullptr instead.
  bool visible(const char* name) {
    QQuickItem* item = ui.find(name);
    return item != nullptr && item->isVisible();
  }
  QString sheetText(const char* part) { return ui.property(part, "text").toString(); }

  // Members are destroyed in reverse order of declaration, and this order relies on it: the
  // controller goes before the engine, updates and clock it was given, and the shell, declared
  // last, goes before everything it was built from.
  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  VantorController controller{engine, &updates, clock};
  UiHarness ui{{1040, 840}};
  LocaleSource locales;
  std::unique_ptr<ShellState> shell;
};

// Walks down through the layouts: 208 wide sidebar at 900, 192 at 899, and none at 600, where the
// menu button takes its place. The exact edge between sidebar and drawer, 680 against 679, is
// covered by the tiling test below.
TEST_F(ShellTest, NarrowWindowTradesTheSidebarForTheDrawer) {
  ui.system().setReducedMotion(true);  // the drawer slides at once
  build({900, 840});
  EXPECT_TRUE(visible("sidebar"));
  EXPECT_FALSE(visible("titlebar-menu"));
  // Beside the sidebar the drawer is not made, nor its copy of the sidebar.
  EXPECT_EQ(ui.root()->findChild<QObject*>("drawer"), nullptr);
  EXPECT_EQ(ui.find("drawer-nav-home"), nullptr);
  EXPECT_EQ(ui.find("sidebar")->width(), 208);
  ui.resize({899, 840});
  EXPECT_EQ(ui.find("sidebar")->width(), 192);
  ui.resize({600, 840});
  EXPECT_FALSE(visible("sidebar"));
  EXPECT_TRUE(visible("titlebar-menu"));
  ui.click("titlebar-menu");
  QQuickItem* drawerSidebar = ui.find("drawer-nav-home");
  ASSERT_NE(drawerSidebar, nullptr);
  // A drawer is a popup, a QObject and not an item, so it is searched for in the object tree
  // rather than among the items.
  QObject* drawer = ui.root()->findChild<QObject*>("drawer");
  ASSERT_NE(drawer, nullptr);
  // A popup reports "opened" once its enter transition has ended, which is why reduced motion is
  // set before the build.
  EXPECT_TRUE(drawer->property("opened").toBool());
  // Made late, it still lies over the whole window rather than inside the shell.
  auto* drawerParent = drawer->property("parent").value<QQuickItem*>();
  ASSERT_NE(drawerParent, nullptr);
  EXPECT_STREQ(drawerParent->metaObject()->className(), "QQuickOverlay");
  ui.resize({680, 840});
  EXPECT_TRUE(visible("sidebar"));
  // Widening the window must also shut the open drawer, or the navigation would show twice.
  EXPECT_FALSE(drawer->property("visible").toBool());
}

// Gives an item's rectangle in scene coordinates, so that items with different parents can be
// compared with each other and with the window.
QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

TEST_F(ShellTest, TitleBarSidebarAndPageAreaTileTheWindowAtEveryWidth) {
  struct Case {
    QSize window;
    double sidebar;  // 0: the sidebar lives in the drawer
  };
  // The widths sit on both sides of each layout edge, 900 and 899, then 680 and 679. All cases
  // share one scene, so each also checks the change from the size before it.
  const Case cases[] = {{{1040, 840}, 208}, {{900, 600}, 208}, {{899, 840}, 192}, {{680, 440}, 192},
                        {{679, 840}, 0},    {{600, 440}, 0},   {{360, 440}, 0}};
  build(cases[0].window);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
    ui.resize(c.window);
    const double w = c.window.width();
    const double h = c.window.height();
    EXPECT_EQ(sceneRect(ui.find("titlebar")), QRectF(0, 0, w, 44));
    // Three buttons of 44 fill the right end: at a width of 1040 minimize starts at 908 and close
    // at 996, which leaves 952 for maximize between them.
    EXPECT_EQ(sceneRect(ui.find("titlebar-minimize")), QRectF(w - 132, 0, 44, 44));
    EXPECT_EQ(sceneRect(ui.find("titlebar-close")), QRectF(w - 44, 0, 44, 44));
    EXPECT_EQ(visible("titlebar-menu"), c.sidebar == 0);
    // The page area takes exactly what the title bar and sidebar leave: at 899x840 that is x 192,
    // y 44, width 707 and height 796. With the sidebar in the drawer it starts at x 0.
    EXPECT_EQ(sceneRect(ui.find("page-area")), QRectF(c.sidebar, 44, w - c.sidebar, h - 44));
    if (c.sidebar == 0) {
      EXPECT_FALSE(visible("sidebar"));
      continue;
    }
    EXPECT_EQ(sceneRect(ui.find("sidebar")), QRectF(0, 44, c.sidebar, h - 44));
    // Navigation buttons keep 12 free on either side, so a 208 sidebar gives 184 and a 192 one
    // gives 168.
    EXPECT_EQ(sceneRect(ui.find("nav-home")).width(), c.sidebar - 24);
    // The status block and the tray button keep to the sidebar's foot while the window
    // holds everything; a shorter one leaves only the gaps around the separator.
    const QRectF check = sceneRect(ui.find("tool-check"));
    const QRectF status = sceneRect(ui.find("status-block"));
    const QRectF tray = sceneRect(ui.find("tool-tray"));
    EXPECT_EQ(tray.top(), status.bottom() + 4);
    // Of the cases that reach this point only 680x440 takes the else branch; 900x600 is the lowest
    // height that still has room to spare.
    if (h >= 600) {
      EXPECT_EQ(tray.bottom(), h - 12);
    } else {
      EXPECT_EQ(status.top(), check.bottom() + 13);
    }
  }
}

TEST_F(ShellTest, AWideWindowNeverLaysOutAsANarrowOne) {
  // The scene is made before it has the window's size; that moment is no narrow layout,
  // so the drawer's copy of the sidebar is never built for a wide window.
  shell = std::make_unique<ShellState>(ui.session(), controller, &window, locales);
  shell->install(ui.engine());
  // Before any size is known the answer must already be "not in the drawer", since the scene may
  // ask at that moment.
  EXPECT_FALSE(shell->sidebarInDrawer());
  QList<bool> drawerInUse;
  // Connected before the scene loads, because the layout signal to catch is the one sent while the
  // scene is still taking on its size.
  QObject::connect(shell.get(), &ShellState::layoutChanged, shell.get(),
                   [this, &drawerInUse] { drawerInUse.append(shell->sidebarInDrawer()); });
  ui.loadScene("import Vantor.Ui\nVantorApp {}");
  ui.settle();
  // Without this guard the next check would pass on an empty list, having seen no layout at all.
  ASSERT_FALSE(drawerInUse.isEmpty());
  EXPECT_FALSE(drawerInUse.contains(true));
  EXPECT_TRUE(shell->persistentSidebar());
  // Shows that the flag can turn true, so the absence of true above means something.
  ui.resize({600, 840});
  EXPECT_TRUE(shell->sidebarInDrawer());
}

TEST_F(ShellTest, TheDrawersTrayButtonOpensTheTrayMenu) {
  ui.system().setReducedMotion(true);
  build({600, 840});
  ui.click("titlebar-menu");
  ui.click("drawer-tool-tray");
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetText("sheet-title"), ui.texts().systemTray());
  EXPECT_TRUE(visible("menu-connection"));
}

TEST_F(ShellTest, EnteringSettingsReconcilesNotificationsEveryTime) {
  build();
  ui.click("nav-settings");
  EXPECT_EQ(engine.script.reconcileNotifications.calls(), 1);
  // A click on the page already shown is no entry, so the count stays at 1; only leaving and
  // coming back brings it to 2.
  ui.click("nav-settings");
  EXPECT_EQ(engine.script.reconcileNotifications.calls(), 1);
  ui.click("nav-home");
  ui.click("nav-settings");
  EXPECT_EQ(engine.script.reconcileNotifications.calls(), 2);
  EXPECT_EQ(shell->pageName(), "settings");
}

TEST_F(ShellTest, SwitchingPagesScrollsToTheTop) {
  build();
  QQuickItem* area = ui.find("page-area");
  // Set directly, whatever the height of the content: the test needs just a position other than 0
  // to see it reset.
  area->setProperty("contentY", 120);
  ui.click("nav-subscriptions");
  EXPECT_EQ(area->property("contentY").toDouble(), 0);
}

TEST_F(ShellTest, TheFirstScreenLoadsNeitherThePopupNorTheControlTypes) {
  // In a process of its own: other tests in this one load them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells what failed: 1 means a plug-in was there on the first screen, 2 that it
  // was still missing once the drawer had opened. The second check also guards the first, since a
  // process map that cannot be read would look like "not loaded" both times and end in 2.
  EXPECT_EXIT(
      {
        ui.system().setReducedMotion(true);
        build();
        if (qmlPluginMapped("QtQuick/Templates") || qmlPluginMapped("QtQuick/Controls")) std::_Exit(1);
        // The drawer, made for a narrow window, is the first to need them.
        ui.resize({600, 840});
        ui.click("titlebar-menu");
        std::_Exit(qmlPluginMapped("QtQuick/Templates") ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ShellTest, ThePageScrollBarIsAlwaysShownOnDesktop) {
  build();
  const auto policy = [&] { return ui.property("page-scroll-bar", "policy").toInt(); };
  // The value of ScrollBar.AlwaysOn in Qt Quick Controls.
  constexpr int kAlwaysOn = 2;
  EXPECT_EQ(policy(), kAlwaysOn);
  // Far taller than the 840 window, so the policy is checked both before and after the page needs
  // scrolling.
  ui.find("page-body")->setImplicitHeight(3000);
  ui.settle();
  EXPECT_EQ(policy(), kAlwaysOn);
}

TEST_F(ShellTest, EachPageBodyComesFromItsOwnModule) {
  build();
  for (const char* page : {"home", "subscriptions", "settings"}) {
    SCOPED_TRACE(page);
    ui.click(QStringLiteral("nav-") + page);
    EXPECT_NE(ui.property("page-loader", "item").value<QObject*>(), nullptr);
    EXPECT_TRUE(visible((QStringLiteral("page-title-") + page).toUtf8().constData()));
  }
  // Unknown names give an empty source instead of failing, and opening an unknown tool puts no
  // sheet on the stack.
  EXPECT_TRUE(shell->pageSource(QStringLiteral("gallery")).isEmpty());
  EXPECT_TRUE(shell->toolSource(QStringLiteral("nothing")).isEmpty());
  shell->openTool(QStringLiteral("nothing"));
  ui.settle();
  EXPECT_EQ(ui.sheets().depth(), 0);
}

// A profile with subscriptions fetches them soon after its first frame, and the TLS
// library is loaded ahead for that; an empty one fetches nothing until a tool opens, and
// its window holds no TLS library (some 5 MiB) until then.
TEST_F(ShellTest, TheTlsLibraryLoadsAfterTheFirstFrameOnlyForSubscriptionsOrOnceAToolOpens) {
  // In a process of its own: other tests in this one load it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool subscribed : {false, true}) {
    SCOPED_TRACE(subscribed);
    // Exit code 1 means the library was mapped before a tool had opened, 2 that it did not arrive
    // in the time allowed. The early check applies to the empty profile alone: with subscriptions
    // the library may already be loaded by the time the build has settled.
    EXPECT_EXIT(
        {
          if (subscribed) {
            EngineState state;
            state.subscriptions = {providerOf("a", {"a1"})};
            engine.publishState(state);
          }
          build();
          ui.settle();
          if (!subscribed) {
            if (tlsLibraryMapped()) std::_Exit(1);
            shell->openTool(QStringLiteral("about"));
          }
          std::_Exit(test::spinUntil(tlsLibraryMapped, 20000) ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
  }
}

// A page is made the first time it shows, never ahead: a user who does not open it
// holds none of it. Made, it stays, hidden while another shows.
TEST_F(ShellTest, APageIsMadeWhenFirstShownAndKeptHiddenAcrossSwitches) {
  build();
  ui.settle();
  // Finds the loader among the direct children of the body's frame. The frame exists even for a
  // page not yet shown, so a null result means the structure changed, not that the page is unmade.
  // The loader is recognised by class name because its C++ class is private to Qt.
  const auto loaderOf = [&](const QString& page) -> QQuickItem* {
    QQuickItem* body = ui.find(QStringLiteral("page-body-") + page);
    if (body == nullptr) return nullptr;
    for (QQuickItem* child : body->childItems()) {
      if (child->inherits("QQuickLoader")) return child;
    }
    return nullptr;
  };
  for (const char* page : {"subscriptions", "settings"}) {
    SCOPED_TRACE(page);
    QQuickItem* loader = loaderOf(QString::fromLatin1(page));
    ASSERT_NE(loader, nullptr);
    // An inactive loader with no item has built nothing of its page.
    EXPECT_FALSE(loader->property("active").toBool());
    EXPECT_EQ(loader->property("item").value<QObject*>(), nullptr);
  }
  EXPECT_EQ(ui.find("settings-about"), nullptr);

  // Kept as a pointer so that the later comparisons can tell the same item shown again from a new
  // one made under the same name.
  QQuickItem* homeTitle = ui.find("page-title-home");
  ASSERT_NE(homeTitle, nullptr);
  ui.click("nav-settings");
  QQuickItem* settingsTitle = ui.find("page-title-settings");
  ASSERT_NE(settingsTitle, nullptr);
  EXPECT_TRUE(settingsTitle->isVisible());
  EXPECT_FALSE(homeTitle->isVisible());
  EXPECT_TRUE(visible("settings-about"));
  // Made after the start, in slices between frames.
  EXPECT_TRUE(ui.property("page-loader", "asynchronous").toBool());
  ui.click("nav-home");
  EXPECT_EQ(ui.find("page-title-home"), homeTitle);
  EXPECT_TRUE(homeTitle->isVisible());
  EXPECT_FALSE(settingsTitle->isVisible());
  ui.click("nav-settings");
  EXPECT_EQ(ui.find("page-title-settings"), settingsTitle);
  EXPECT_TRUE(settingsTitle->isVisible());
  ui.click("nav-home");
  EXPECT_EQ(ui.find("page-body")->property("page").toString(), "home");
  // Subscriptions was not visited in this test, so after all the switching its loader must still
  // be empty.
  EXPECT_EQ(loaderOf(QStringLiteral("subscriptions"))->property("item").value<QObject*>(), nullptr);
}

// While a page is first made the area shows its title where the body will be, never
// an empty area; the body replaces the stand-in once whole.
TEST_F(ShellTest, APageBeingMadeShowsItsTitleMeanwhile) {
  build();
  // Sets the page on the controller and runs a single round of events. Settling here would let the
  // loader finish, and the state under test would be gone.
  controller.setPage(ui::VantorPage::settings);
  QCoreApplication::processEvents();
  constexpr int kLoading = 2;  // Loader.Loading
  // An assertion that stops the test, because the checks below mean something only while the page
  // is still loading.
  ASSERT_EQ(ui.property("page-loader", "status").toInt(), kLoading);
  QQuickItem* body = ui.find("page-body");
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->isVisible());
  EXPECT_TRUE(visible("page-standin-title-settings"));
  EXPECT_EQ(ui.property("page-standin-title-settings", "text").toString(), ui.texts().l10n().navSettings());
  EXPECT_EQ(ui.find("settings-about"), nullptr);

  ui.settle();
  EXPECT_TRUE(visible("settings-about"));
  EXPECT_TRUE(visible("page-title-settings"));
  EXPECT_FALSE(visible("page-standin-title-settings"));
}

// A page out of sight builds nothing in the turn that publishes: the group and the card
// of a subscription that arrives are made on a later turn, those it had stay, and coming
// back it shows the new list.
TEST_F(ShellTest, HiddenPagesMakeAnArrivingSubscriptionAfterThePublishAndKeepWhatTheyHave) {
  EngineState state;
  state.subscriptions = {providerOf("a", {"a1"}), providerOf("b", {"b1", "b2"})};
  publish(state);
  build();
  ui.click("nav-subscriptions");
  // Cards are made over several turns of the event loop, so the test waits for the second one's
  // content rather than for one settle.
  ASSERT_TRUE(test::spinUntil([&] { return ui.find("subs-card-1-servers") != nullptr; }));
  // With settings in front, both home, which holds the groups, and subscriptions, which holds the
  // cards, are out of sight.
  ui.click("nav-settings");
  // A QPointer turns null when its item is deleted. A plain pointer could compare equal to a new
  // item that happened to get the freed address.
  const QPointer<QQuickItem> group = ui.find("group-b-header");
  const QPointer<QQuickItem> card = ui.find("subs-card-1");
  ASSERT_TRUE(group && card);

  state.subscriptions.append(providerOf("c", {"c1", "c2", "c3"}));
  // Published without settling, as the next two checks look at the same turn.
  engine.publishState(state);
  EXPECT_EQ(ui.find("group-c-header"), nullptr);
  EXPECT_EQ(ui.find("subs-card-2"), nullptr);
  ASSERT_TRUE(test::spinUntil([&] { return ui.find("group-c-header") != nullptr && ui.find("subs-card-2") != nullptr; }));
  ui.settle();
  EXPECT_EQ(ui.find("group-b-header"), group);
  EXPECT_EQ(ui.find("subs-card-1"), card);

  ui.click("nav-home");
  EXPECT_TRUE(visible("group-c-header"));
  EXPECT_EQ(ui.find("group-b-header"), group);
  ui.click("nav-subscriptions");
  EXPECT_TRUE(visible("subs-card-2"));
  // Subscription c has three nodes, and with a and b there are three subscriptions, hence 3 in
  // both texts.
  EXPECT_EQ(ui.property("subs-card-2-servers", "text").toString(), ui.texts().l10n().serverCount(3));
  EXPECT_EQ(ui.property("subs-imported", "text").toString(), ui.texts().l10n().subsImported(3));
  EXPECT_EQ(ui.find("subs-card-1"), card);

  // One that leaves takes only its own group and card along.
  ui.click("nav-settings");
  // Groups are named by subscription id, cards by position. With a gone, b keeps the name
  // group-b-header, while its card moves from subs-card-1 to subs-card-0 and must still be the
  // same item.
  state.subscriptions.removeFirst();
  publish(state);
  EXPECT_EQ(ui.find("group-a-header"), nullptr);
  EXPECT_EQ(ui.find("group-b-header"), group);
  EXPECT_EQ(ui.find("subs-card-0"), card);
  EXPECT_EQ(ui.find("subs-card-2"), nullptr);
}

// A hidden text is still laid out: its glyphs are loaded from the font files, the bold
// one for a title, and stay resident.
TEST_F(ShellTest, NoPageLaysOutATextItHides) {
  build();
  for (const char* page : {"home", "subscriptions", "settings"}) {
    SCOPED_TRACE(page);
    ui.click(QStringLiteral("nav-") + page);
    // Collected rather than checked one by one, so that a failure lists each offending item with
    // its text.
    QStringList hidden;
    const QList<QQuickItem*> items = ui.find("page-body")->findChildren<QQuickItem*>();
    for (QQuickItem* item : items) {
      // An item without a text property gives an invalid variant and so an empty string, which the
      // test below passes over.
      const QString text = item->property("text").toString();
      if (item->inherits("QQuickText") && !item->isVisible() && !text.isEmpty()) {
        hidden << item->objectName() + QStringLiteral(": ") + text;
      }
    }
    EXPECT_EQ(hidden, QStringList());
  }
}

TEST_F(ShellTest, ContentWidthsPerPage) {
  // Wide enough that the page area, 1400 less the 208 sidebar, leaves 1192. Each body is then held
  // by its own limit and not by the window.
  build({1400, 840});
  for (const auto& [page, width] : {std::pair{"home", 680}, std::pair{"settings", 620},
                                    std::pair{"subscriptions", 760}}) {
    SCOPED_TRACE(page);
    ui.click(QStringLiteral("nav-") + page);
    EXPECT_EQ(ui.find("page-body")->width(), width);
  }
}

TEST_F(ShellTest, LinkErrorsWaitForTheOpenSheetAndOnlyTheLastShows) {
  build();
  event(ImportErrorEvent{QStringLiteral("first")});
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetText("sheet-title"), ui.texts().linkErrorTitle());
  EXPECT_EQ(sheetText("sheet-description"), "first");
  event(ImportErrorEvent{QStringLiteral("second")});
  event(ImportErrorEvent{QStringLiteral("third")});
  EXPECT_EQ(ui.sheets().depth(), 1);
  ui.click("sheet-ok");
  // Closing the first sheet releases one waiting error: "third" has replaced "second", so two more
  // events lead to a single further sheet.
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetText("sheet-description"), "third");
  ui.click("sheet-ok");
  EXPECT_EQ(ui.sheets().depth(), 0);
}

TEST_F(ShellTest, MethodSwitchFailureWhileItsSheetIsOpenIsDropped) {
  build();
  event(TunnelMethodNotSwitchedEvent{});
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetText("sheet-title"), ui.texts().methodSwitchFailedTitle());
  EXPECT_EQ(sheetText("sheet-description"), ui.texts().methodSwitchOldNotDown());
  // The same failure again while its sheet is open. It must neither stack a second sheet now nor
  // stay pending, which the last check confirms once the sheet is closed.
  event(TunnelMethodNotSwitchedEvent{});
  ui.clickAt({3, 420});  // beside the sheet: it stays
  EXPECT_EQ(ui.sheets().depth(), 1);
  ui.click("sheet-ok");
  EXPECT_EQ(ui.sheets().depth(), 0);
  EXPECT_FALSE(controller.takePendingMethodSwitchFailure());
}

TEST_F(ShellTest, ADisconnectThatDidNotTakeSaysWhy) {
  build();
  event(DisconnectRefusedEvent{QStringLiteral("系统代理没能还原干净。")});
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetText("sheet-title"), ui.texts().nativeWinDisconnectFailed());
  EXPECT_EQ(sheetText("sheet-description"), QStringLiteral("系统代理没能还原干净。"));
  ui.click("sheet-ok");
  EXPECT_EQ(ui.sheets().depth(), 0);
  // An invalid variant means that no refusal is left, so the message cannot come up a second time.
  EXPECT_EQ(controller.takePendingDisconnectRefusal(), QVariant());
}

TEST_F(ShellTest, ImportBeforeTheFirstFrameOpensTheLinkEditorOnceTheShellIsBuilt) {
  // No shell exists yet, so the request has to wait in the controller until build() makes one to
  // take it.
  event(ImportRequestEvent{QStringLiteral("https://sub.example.com/a")});
  build();
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(ui.property("editor-link", "text").toString(), "https://sub.example.com/a");
  EXPECT_TRUE(shell->importEditorOpen());
}

TEST_F(ShellTest, LinksArrivingWhileAnEditorIsOpenWaitAndOnlyTheLastOpens) {
  build();
  QStringList opened;
  std::vector<Completer<QVariant>> editors;
  // Replaces the real link editor with one that records the link and returns an unfinished result.
  // The shell counts the editor as open until the test completes that result.
  shell->setImportEditor([&](const QString& link) {
    opened.append(link);
    editors.emplace_back();
    return editors.back().result();
  });
  event(ImportRequestEvent{QStringLiteral("vantor://one")});
  event(ImportRequestEvent{QStringLiteral("vantor://two")});
  event(ImportRequestEvent{QStringLiteral("vantor://three")});
  event(ImportRequestEvent{QStringLiteral("vantor://four")});
  // Three more links came in while the first editor was open. None opens yet, and each overwrites
  // the one waiting, so only "four" follows.
  EXPECT_EQ(opened, QStringList{"vantor://one"});
  editors.front().complete(QVariant());
  ui.settle();
  EXPECT_EQ(opened, (QStringList{"vantor://one", "vantor://four"}));
  // Closing the last editor leaves nothing waiting to open.
  editors.back().complete(QVariant());
  ui.settle();
  EXPECT_EQ(opened.size(), 2);
  EXPECT_FALSE(shell->importEditorOpen());
}

TEST_F(ShellTest, AnImportWaitsWhileTheLinkEditorIsOpen) {
  build();
  event(ImportRequestEvent{QStringLiteral("https://sub.example.com/one")});
  event(ImportRequestEvent{QStringLiteral("https://sub.example.com/two")});
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(ui.property("editor-link", "text").toString(), "https://sub.example.com/one");
  // Escape closes the real editor, which lets the waiting link open in a new one. Nothing may be
  // added to the engine along the way, as the last line checks.
  ui.key(Qt::Key_Escape);
  ui.settle();
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(ui.property("editor-link", "text").toString(), "https://sub.example.com/two");
  EXPECT_TRUE(engine.added.isEmpty());
}

TEST_F(ShellTest, LanguageChangeResendsTheTextsAndRetitlesOnce) {
  build();
  // Start-up sends texts of its own, so the test counts from here instead of from zero.
  const auto labels = engine.trayLabels.size();
  const auto notices = engine.notificationTexts.size();
  const auto installers = updates.installerTexts.size();
  EXPECT_EQ(window.calls.filter("setTitle:").size(), 1);
  EngineState state;
  state.prefs.language = AppLanguage::english;
  publish(state);
  EXPECT_EQ(engine.trayLabels.size(), labels + 1);
  EXPECT_EQ(engine.notificationTexts.size(), notices + 1);
  EXPECT_EQ(updates.installerTexts.size(), installers + 1);
  EXPECT_EQ(ui.property("nav-settings", "text").toString(), "Settings");
  state.prefs.language = AppLanguage::japanese;
  publish(state);
  // The same state a second time: the language has not changed, so the count must stay at two more
  // than at the start, not three.
  publish(state);
  EXPECT_EQ(engine.trayLabels.size(), labels + 2);
  // The name is the same in every language but one title is set per distinct name.
  EXPECT_EQ(window.calls.filter("setTitle:").size(), 1);
  EXPECT_EQ(window.calls.filter("setTitle:").first(), "setTitle:" + ui.texts().appName());
}

TEST_F(ShellTest, FollowingTheSystemTakesUpItsLanguageChangesWhileRunning) {
  QList<UiLocale> system{UiLocale(QStringLiteral("en"), std::nullopt, QStringLiteral("US"))};
  // The lambda holds the local list by reference, so each later assignment to it changes what the
  // shell reads next. It has to be in place before build().
  locales = LocaleSource([&system] { return system; });
  build();
  shell->followWindow(&ui.window());
  // Takes the expected label from the generated translations, so the test does not depend on their
  // wording.
  const auto settingsIn = [](const char* code) { return lookupAppLocalizations(UiLocale(code)).navSettings(); };
  const auto announce = [&](QObject* to) {
    // sendEvent delivers at once and leaves ownership with the caller, so the event can live on
    // the stack.
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(to, &change);
    ui.settle();
  };
  EXPECT_EQ(ui.property("nav-settings", "text").toString(), settingsIn("en"));
  const auto labels = engine.trayLabels.size();

  // The desktop announces the change to the application, or to the window.
  system = {UiLocale(QStringLiteral("de"), std::nullopt, QStringLiteral("DE"))};
  announce(QCoreApplication::instance());
  EXPECT_EQ(ui.property("nav-settings", "text").toString(), settingsIn("de"));
  EXPECT_EQ(engine.trayLabels.size(), labels + 1);
  system = {UiLocale(QStringLiteral("ja"))};
  announce(&ui.window());
  EXPECT_EQ(ui.property("nav-settings", "text").toString(), settingsIn("ja"));
  EXPECT_EQ(engine.trayLabels.size(), labels + 2);

  // Unannounced, the next rebuild still reads the locales again.
  system = {UiLocale(QStringLiteral("fr"), std::nullopt, QStringLiteral("CA"))};
  // A state with default preferences follows the system, and no locale event is sent here: the
  // publish alone must pick up the new language.
  publish(EngineState{});
  EXPECT_EQ(ui.property("nav-settings", "text").toString(), settingsIn("fr"));

  // A language the user chose stays, whatever the system says.
  EngineState chosen;
  chosen.prefs.language = AppLanguage::english;
  publish(chosen);
  const auto chosenLabels = engine.trayLabels.size();
  system = {UiLocale(QStringLiteral("ru"))};
  announce(QCoreApplication::instance());
  EXPECT_EQ(ui.property("nav-settings", "text").toString(), settingsIn("en"));
  // With a chosen language the system's change must not even cause the texts to be sent again.
  EXPECT_EQ(engine.trayLabels.size(), chosenLabels);

  // Back to following the system: its current language, read now.
  publish(EngineState{});
  EXPECT_EQ(ui.property("nav-settings", "text").toString(), settingsIn("ru"));
}

TEST_F(ShellTest, LosingFocusKeepsTrafficSamplingHidingStopsIt) {
  build();
  shell->setLifecycle(ui::AppLifecycle::resumed);
  shell->setLifecycle(ui::AppLifecycle::inactive);
  // Going inactive adds no entry: the single true comes from resuming, and sampling goes on while
  // the window is merely out of focus.
  EXPECT_EQ(engine.foregrounds, QList<bool>{true});
  shell->followWindow(&ui.window());
  ui.window().hide();
  ui.settle();
  EXPECT_EQ(engine.foregrounds.last(), false);
  EXPECT_EQ(engine.appActive.last(), false);
}

TEST_F(ShellTest, StatusBlockWithoutAServerGoesHomeOnly) {
  build();
  ui.click("nav-settings");
  EXPECT_EQ(ui.property("status-server", "text").toString(), ui.texts().sidebarNoServer());
  EXPECT_EQ(ui.property("status-text", "text").toString(), ui.texts().statusDisconnected());
  ui.click("status-block");
  EXPECT_EQ(shell->pageName(), "home");
  // Without a current server there is no group to open, so the click changes the page and nothing
  // else.
  EXPECT_TRUE(controller.expanded().isEmpty());
}

TEST_F(ShellTest, StatusBlockExpandsTheCollapsedCurrentGroup) {
  EngineState state;
  state.subscriptions = {providerOf("a", {"a1"}), providerOf("b", {"b1", "b2"})};
  // The selected node lies in the second subscription, so the block has to find its group by the
  // tag instead of taking the first.
  state.selectedTag = QStringLiteral("b2");
  state.phase = DisplayPhase::connected;
  publish(state);
  build();
  EXPECT_EQ(ui.property("status-server", "text").toString(), "Node b2");
  EXPECT_EQ(ui.property("status-text", "text").toString(), ui.texts().statusConnected());
  EXPECT_EQ(QQmlProperty::read(ui.find("status-dot"), "color").value<QColor>(), ui.theme().success());
  ui.click("nav-settings");
  ui.click("status-block");
  EXPECT_EQ(shell->pageName(), "home");
  EXPECT_TRUE(controller.expanded().contains("b"));
  ui.click("status-block");
  EXPECT_TRUE(controller.expanded().contains("b"));  // already open: not toggled shut
}

TEST_F(ShellTest, TheStatusBlockAndTheThemeFollowEachLaterState) {
  build();
  EngineState state;
  state.subscriptions = {providerOf("a", {"a1"}), providerOf("b", {"b1"})};
  state.selectedTag = QStringLiteral("b1");
  publish(state);
  EXPECT_EQ(ui.property("status-server", "text").toString(), "Node b1");
  EXPECT_EQ(ui.property("status-text", "text").toString(), ui.texts().statusDisconnected());

  state.phase = DisplayPhase::connected;
  publish(state);
  EXPECT_EQ(ui.property("status-text", "text").toString(), ui.texts().statusConnected());

  // Only the current node changes here, not the list's rows.
  state.subscriptions[1].nodes[0].name = QStringLiteral("Renamed");
  publish(state);
  EXPECT_EQ(ui.property("status-server", "text").toString(), "Renamed");

  state.prefs.appearance = Appearance::dark;
  publish(state);
  EXPECT_EQ(ui.theme().appearance(), Appearance::dark);
}

TEST_F(ShellTest, TitleBarButtonsCallTheWindowPlugin) {
  build();
  EXPECT_EQ(ui.find("titlebar")->height(), 44);
  // Drops what start-up recorded, such as the title, so that the list below holds the button
  // clicks alone.
  window.calls.clear();
  ui.click("titlebar-minimize");
  ui.click("titlebar-maximize");
  ui.click("titlebar-maximize");
  ui.click("titlebar-close");
  // The maximize button asks for the window's state on each click and then picks the call, so the
  // first click gives maximize and the second restore.
  EXPECT_EQ(window.calls, (QStringList{"minimize", "isMaximized", "maximize", "isMaximized", "restore", "close"}));
}

TEST_F(ShellTest, DesktopMenuFirstRowDisconnectsWhileConnected) {
  EngineState state;
  state.phase = DisplayPhase::connected;
  publish(state);
  build();
  ui.click("tool-tray");
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetText("sheet-title"), ui.texts().systemTray());
  EXPECT_EQ(ui.property("menu-connection", "title").toString(), ui.texts().trayDisconnect());
  ui.click("menu-connection");
  EXPECT_EQ(ui.sheets().depth(), 0);
  // The row must ask for the opposite of the current state, here false, and close the menu as it
  // does so.
  EXPECT_EQ(engine.script.setConnection.args(), QList<bool>{false});
}

TEST_F(ShellTest, TabWalksTheShellInReadingOrderAndEscapeReturnsFocus) {
  build();
  // The Tab reason matters: controls show their focus ring, visualFocus, only for focus that came
  // by keyboard.
  ui.find("titlebar-minimize")->forceActiveFocus(Qt::TabFocusReason);
  QStringList walked{ui.window().activeFocusItem()->objectName()};
  // Nine steps from the first of ten stops, ending on the tray button, which the Space key below
  // then presses.
  for (int i = 0; i < 9; ++i) {
    ui.key(Qt::Key_Tab);
    QQuickItem* focused = ui.window().activeFocusItem();
    walked.append(focused->objectName());
    EXPECT_TRUE(focused->property("visualFocus").toBool()) << focused->objectName().toStdString();
  }
  EXPECT_EQ(walked, (QStringList{"titlebar-minimize", "titlebar-maximize", "titlebar-close", "nav-home",
                                 "nav-subscriptions", "nav-settings", "tool-rules", "tool-check", "status-block",
                                 "tool-tray"}));
  ui.key(Qt::Key_Space);
  ASSERT_EQ(ui.sheets().depth(), 1);
  ui.key(Qt::Key_Escape);
  EXPECT_EQ(ui.sheets().depth(), 0);
  // Focus returns to the button that opened the sheet, so keyboard users go on from where they
  // were.
  EXPECT_EQ(ui.window().activeFocusItem(), ui.find("tool-tray"));
  ui.find("nav-settings")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  EXPECT_EQ(shell->pageName(), "settings");
}

TEST_F(ShellTest, SideButtonsAreButtonsAndNavigationTellsItsSelectedState) {
  build();
  // Accessible is an attached property. Its name resolves only through the imports of the item's
  // own QML context, so that context is passed along.
  const auto read = [this](const char* key, const char* name) {
    QQuickItem* item = ui.find(key);
    return QQmlProperty(item, name, qmlContext(item)).read();
  };
  // Buttons, never toggles: nothing is checkable.
  for (const char* key : {"nav-home", "nav-settings", "tool-rules", "tool-check", "tool-tray"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(read(key, "Accessible.role").toInt(), static_cast<int>(QAccessible::Button));
    EXPECT_FALSE(read(key, "Accessible.checkable").toBool());
  }
  EXPECT_TRUE(read("nav-home", "Accessible.selected").toBool());
  EXPECT_FALSE(read("nav-settings", "Accessible.selected").toBool());
  // Tools open sheets rather than stay selected, so they must not offer a selected state at all.
  EXPECT_FALSE(read("tool-rules", "Accessible.selectable").toBool());
}

TEST(ShellViews, FallbackBannerAboveEveryPage) {
  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  // This shell runs without an update center and, two lines on, without a window plug-in: both
  // pointers may be null.
  VantorController controller{engine, nullptr, clock, QStringLiteral("the fallback notice")};
  UiHarness ui{{1040, 840}};
  ShellState shell(ui.session(), controller, nullptr, {});
  shell.install(ui.engine());
  ui.loadScene("import Vantor.Ui\nVantorApp {}");
  EXPECT_TRUE(ui.find("fallback-banner")->isVisible());
  EXPECT_EQ(ui.property("fallback-banner-text", "text").toString(), "the fallback notice");
  // Across the page column, on whole pixels, with the page area from its foot down.
  const QRectF banner = sceneRect(ui.find("fallback-banner"));
  // The banner spans 1040 less the 208 sidebar, 832, and is as tall as its text plus 20, rounded
  // up: a text of 16.5 would give 37, and the page area would start at 81.
  EXPECT_EQ(banner, QRectF(208, 44, 832, std::ceil(ui.find("fallback-banner-text")->implicitHeight() + 20)));
  EXPECT_EQ(sceneRect(ui.find("page-area")), QRectF(208, banner.bottom(), 832, 840 - banner.bottom()));
}

TEST(ShellViews, StartupFailureShowsOnlyTheTextAndQuit) {
  UiHarness ui{{800, 600}};
  const QString text = QStringLiteral("岫珀没能正常启动（读不出本机数据），请彻底关闭岫珀后重新打开；仍不行请联系客服。");
  // This form takes no controller, only the message and its language, since after a failed start
  // there is no engine state to show.
  ShellState shell(ui.session(), text, AppLanguage::simplifiedChinese);
  shell.install(ui.engine());
  ui.loadScene("import Vantor.Ui\nVantorApp {}");
  EXPECT_EQ(ui.property("startup-failure-text", "text").toString(), text);
  EXPECT_TRUE(ui.find("startup-failure-quit")->isVisible());
  // The normal shell must not exist at all here; merely hiding it would not be enough.
  EXPECT_EQ(ui.find("shell"), nullptr);
  EXPECT_EQ(ui.find("nav-home"), nullptr);
}

}  // namespace
}  // namespace vantor
