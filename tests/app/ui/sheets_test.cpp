#include <QCoro/QCoroTask>
#include <QAccessible>
#include <QQmlComponent>
#include <QQmlIncubationController>
#include <QQmlProperty>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/async/loop.h"

#include "support/event_loop.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/ui/ui_harness.h"
#include "theme/ui_theme.h"
#include "ui/sheet_manager.h"

namespace vantor {
namespace {

using test::UiHarness;

SheetOptions titled(const QString& title, bool dismissible = true, std::optional<bool> barrier = std::nullopt) {
  SheetOptions o;
  o.title = title;
  o.dismissible = dismissible;
  o.barrierDismissible = barrier;
  return o;
}

QCoro::Task<QVariant> awaitSheet(SharedResult<QVariant> result) { co_return co_await result; }

// A sheet body whose button closes its sheet with 42.
class SheetFixture : public testing::Test {
 protected:
  explicit SheetFixture(QSize size = {800, 600}) : ui(size) {
    ui.loadScene(R"(
      import QtQuick
      import Vantor.Ui
      Item {
        property alias opener: opener
        VantorButton { id: opener; objectName: "opener"; text: "Open"; pressAction: () => {} }
      })");
    body.setData(R"(
      import QtQuick
      import Vantor.Ui
      Item {
        property var sheet
        implicitHeight: 60
        VantorButton { objectName: "answer"; text: "Answer"; pressAction: () => sheet.finish(42) }
      })",
                 QUrl("qrc:/test/Body.qml"));
  }

  test::TaskWatch<QVariant> open(SheetOptions options) {
    auto watch = test::watch(awaitSheet(ui.sheets().show(&body, options)));
    ui.settle();
    return watch;
  }

  QQuickItem* surface() { return ui.find("sheet-surface"); }

  UiHarness ui;
  QQmlComponent body{&ui.engine()};
};

TEST_F(SheetFixture, DialogAtMost540WideWithTheResultForTheCaller) {
  SheetOptions options = titled("Title");
  options.description = "More words";
  auto result = open(options);
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(surface()->width(), 540);
  EXPECT_EQ(ui.property("sheet-title", "text").toString(), "Title");
  EXPECT_EQ(ui.property("sheet-description", "text").toString(), "More words");
  EXPECT_TRUE(ui.property("sheet-close", "visible").toBool());
  EXPECT_FALSE(result.isDone());
  ui.click("answer");
  EXPECT_EQ(ui.sheets().depth(), 0);
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(result.value(), QVariant(42));
}

TEST_F(SheetFixture, CloseButtonEscapeAndBarrierGiveNoResult) {
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    auto result = open(titled("T"));
    if (how == 0) {
      ui.click("sheet-close");
    } else if (how == 1) {
      ui.key(Qt::Key_Escape);
    } else {
      ui.clickAt({5, 5});
    }
    ASSERT_TRUE(result.isDone());
    EXPECT_FALSE(result.value().isValid());
  }
}

TEST_F(SheetFixture, BarrierByLook) {
  auto result = open(titled("T"));
  QQuickItem* barrier = ui.find("sheet-barrier");
  ASSERT_NE(barrier, nullptr);
  const auto barrierColor = [&] { return QQmlProperty::read(barrier, "color").value<QColor>(); };
  EXPECT_EQ(barrierColor().rgb(), qRgb(0, 0, 0));
  EXPECT_NEAR(barrierColor().alphaF(), 0.24, 1e-3);
  ui.setDark(true);
  EXPECT_NEAR(barrierColor().alphaF(), 0.5, 1e-3);
}

TEST_F(SheetFixture, NotDismissibleKeepsTheHeaderHeightAndIgnoresEscapeAndBarrier) {
  auto result = open(titled("T", false));
  EXPECT_FALSE(ui.property("sheet-close", "visible").toBool());
  QQuickItem* spacer = ui.find("sheet-close-spacer");
  EXPECT_TRUE(spacer->isVisible());
  EXPECT_EQ(spacer->height(), 44);
  ui.key(Qt::Key_Escape);
  ui.clickAt({5, 5});
  EXPECT_FALSE(result.isDone());
  EXPECT_EQ(ui.sheets().depth(), 1);
  ui.click("answer");
  EXPECT_TRUE(result.isDone());
}

TEST_F(SheetFixture, BarrierTapClosesANonDismissibleSheetWhenAllowed) {
  auto result = open(titled("T", false, true));
  ui.key(Qt::Key_Escape);
  EXPECT_FALSE(result.isDone());
  ui.clickAt({5, 5});
  EXPECT_TRUE(result.isDone());
}

TEST_F(SheetFixture, LiveTitleFollowsItsSource) {
  QObject source;
  source.setObjectName("first");
  SheetOptions options = titled("fixed");
  options.titleSource = &source;
  options.titleProperty = "objectName";
  auto result = open(options);
  EXPECT_EQ(ui.property("sheet-title", "text").toString(), "first");
  source.setObjectName("second");
  ui.settle();
  EXPECT_EQ(ui.property("sheet-title", "text").toString(), "second");
  EXPECT_EQ(QQmlProperty::read(ui.find("sheet-title"), "Accessible.role", qmlContext(ui.find("sheet-title"))).toInt(),
            static_cast<int>(QAccessible::Heading));
}

TEST_F(SheetFixture, SheetOnASheetStacksAndEscapeClosesOnlyTheTop) {
  auto lower = open(titled("lower"));
  auto upper = open(titled("upper"));
  EXPECT_EQ(ui.sheets().depth(), 2);
  ui.key(Qt::Key_Escape);
  EXPECT_TRUE(upper.isDone());
  EXPECT_FALSE(lower.isDone());
  EXPECT_EQ(ui.sheets().depth(), 1);
  ui.key(Qt::Key_Escape);
  EXPECT_TRUE(lower.isDone());
}

TEST_F(SheetFixture, FocusGoesBackToTheOpener) {
  QQuickItem* opener = ui.find("opener");
  opener->forceActiveFocus(Qt::TabFocusReason);
  auto result = open(titled("T"));
  EXPECT_FALSE(opener->hasActiveFocus());
  ui.key(Qt::Key_Escape);
  EXPECT_TRUE(opener->hasActiveFocus());
}

// Tearing a sheet down costs as much as the turn that closed it: the closing turn
// hides it and answers, the teardown waits for a frame without it.
TEST_F(SheetFixture, AClosedSheetLeavesAtOnceAndIsTornDownAfterAFrameWithoutIt) {
  const SharedResult<QVariant> answer = ui.sheets().show(&body, titled("T"));
  ui.settle();
  QPointer<QObject> popup = ui.sheets().top();
  ASSERT_NE(popup, nullptr);
  QObject watcher;
  auto frames = std::make_shared<std::atomic<int>>(0);
  QObject::connect(&ui.window(), &QQuickWindow::frameSwapped, &watcher, [frames] { ++*frames; }, Qt::DirectConnection);
  int framesAtTearDown = -1;
  QObject::connect(popup, &QObject::destroyed, &watcher, [&] { framesAtTearDown = *frames; });
  QSignalSpy gone(popup, &QObject::destroyed);

  ui.sheets().closeTop(42);
  EXPECT_TRUE(answer.isCompleted());
  EXPECT_EQ(ui.sheets().depth(), 0);
  ASSERT_FALSE(popup.isNull());
  EXPECT_FALSE(popup->property("visible").toBool());

  ASSERT_TRUE(gone.wait(10000));
  EXPECT_GE(framesAtTearDown, 1);
}

// A QML caller's answer runs in a turn of its own, not in the one that closed
// the sheet, and in the order the sheets closed.
TEST_F(SheetFixture, TheCallbackGetsTheAnswerInALaterTurn) {
  QObject heard;
  const QJSValue record = ui.engine().evaluate(
      "(function (to) { return function (r) { to.objectName = to.objectName + '[' + r + ']' } })");
  const QJSValue onClosed = record.call({ui.engine().newQObject(&heard)});
  QJSEngine::setObjectOwnership(&heard, QJSEngine::CppOwnership);
  ui.sheets().open(&body, {{"title", "lower"}}, onClosed);
  ui.sheets().open(&body, {{"title", "upper"}}, onClosed);
  ui.settle();
  QSignalSpy answered(&heard, &QObject::objectNameChanged);

  ui.sheets().closeTop(1);
  ui.sheets().closeTop(2);
  EXPECT_EQ(ui.sheets().depth(), 0);
  EXPECT_EQ(heard.objectName(), "");
  while (answered.count() < 2) ASSERT_TRUE(answered.wait(10000));
  EXPECT_EQ(heard.objectName(), "[1][2]");
}

// A confirmation that closes the sheet under it: the two are torn down in
// turns of their own, with the loop's other work between them.
TEST_F(SheetFixture, SheetsClosedInOneTurnAreTornDownInTurnsOfTheirOwn) {
  auto lower = open(titled("lower"));
  QPointer<QObject> lowerPopup = ui.sheets().top();
  auto upper = open(titled("upper"));
  QPointer<QObject> upperPopup = ui.sheets().top();
  QObject watcher;
  auto turnBetween = std::make_shared<bool>(false);
  QObject::connect(upperPopup, &QObject::destroyed, &watcher,
                   [turnBetween] { postToLoop([turnBetween] { *turnBetween = true; }); });
  bool lowerAfterATurn = false;
  QObject::connect(lowerPopup, &QObject::destroyed, &watcher, [&] { lowerAfterATurn = *turnBetween; });
  QSignalSpy gone(lowerPopup, &QObject::destroyed);

  ui.sheets().closeTop(1);
  ui.sheets().closeTop(2);
  EXPECT_EQ(ui.sheets().depth(), 0);
  ASSERT_TRUE(gone.wait(10000));
  EXPECT_TRUE(upperPopup.isNull());
  EXPECT_TRUE(lowerAfterATurn);
}

// The window going away with one sheet open and one still closing: both go,
// and the open one's caller is answered.
TEST_F(SheetFixture, SheetsOpenOrClosingGoWithTheirManager) {
  auto sheets = std::make_unique<SheetManager>(ui.engine());
  sheets->attach(&ui.window());
  auto closing = test::watch(awaitSheet(sheets->show(&body, titled("closing"))));
  QPointer<QObject> closingPopup = sheets->top();
  sheets->closeTop(7);
  auto stays = test::watch(awaitSheet(sheets->show(&body, titled("stays"))));
  QPointer<QObject> openPopup = sheets->top();
  ASSERT_FALSE(closingPopup.isNull());
  ASSERT_FALSE(openPopup.isNull());

  sheets.reset();
  EXPECT_TRUE(closingPopup.isNull());
  EXPECT_TRUE(openPopup.isNull());
  ui.settle();
  ASSERT_TRUE(closing.isDone());
  EXPECT_EQ(closing.value(), QVariant(7));
  ASSERT_TRUE(stays.isDone());
  EXPECT_FALSE(stays.value().isValid());
}

// As in the client: the engine makes what loads asynchronously in slices between the
// window's frames.
class IncubatedSheet : public SheetFixture {
 protected:
  IncubatedSheet() { ui.engine().setIncubationController(ui.window().incubationController()); }

  static bool opened(const QObject* popup) { return popup != nullptr && popup->property("opened").toBool(); }
};

// A sheet's content is not made in the turn that asks for the sheet (a detail sheet
// made there held the loop for more than a frame); the sheet shows once it is whole,
// in a turn after the one that finished it, and works as any other.
TEST_F(IncubatedSheet, ShowsWholeInATurnAfterItsContentIsMade) {
  auto result = test::watch(awaitSheet(ui.sheets().show(&body, titled("T"))));
  QPointer<QObject> popup = ui.sheets().top();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(ui.sheets().depth(), 1);
  auto* content = popup->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  QObject* body = content->findChild<QObject*>("sheet-body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->property("item").value<QObject*>(), nullptr);
  EXPECT_FALSE(popup->property("visible").toBool());

  // "L" when the content is whole, "T" in the turn after it, "O" when the sheet opens.
  QObject log;
  QJSEngine::setObjectOwnership(&log, QJSEngine::CppOwnership);
  const QJSValue hook = ui.engine().evaluate(R"((function (popup, body, log) {
      body.loaded.connect(() => { log.objectName += "L"; Qt.callLater(() => { log.objectName += "T" }) })
      popup.openedChanged.connect(() => { if (popup.opened) log.objectName += "O" })
    }))");
  const QJSValue hooked =
      hook.call({ui.engine().newQObject(popup), ui.engine().newQObject(body), ui.engine().newQObject(&log)});
  ASSERT_FALSE(hooked.isError()) << hooked.toString().toStdString();
  ASSERT_TRUE(test::spinUntil([&] { return opened(popup); }, 10000));
  EXPECT_EQ(log.objectName(), "LTO");

  ui.click("answer");
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(result.value(), QVariant(42));
}

// A test that settles after asking for a sheet finds it open and whole.
TEST_F(IncubatedSheet, SettlingWaitsUntilItShowsWhole) {
  auto result = open(titled("T"));
  EXPECT_TRUE(opened(ui.sheets().top()));
  ASSERT_NE(ui.find("answer"), nullptr);
  ui.click("answer");
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(result.value(), QVariant(42));
}

// Answered while its content is still being made, a sheet never shows; its caller
// has the answer.
TEST_F(IncubatedSheet, AnsweredBeforeItIsWholeItNeverShows) {
  auto result = test::watch(awaitSheet(ui.sheets().show(&body, titled("T"))));
  QPointer<QObject> popup = ui.sheets().top();
  ASSERT_NE(popup, nullptr);
  QSignalSpy shown(popup, SIGNAL(visibleChanged()));
  QSignalSpy gone(popup, &QObject::destroyed);

  ui.sheets().closeTop(5);
  EXPECT_EQ(ui.sheets().depth(), 0);
  ui.settle();
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(result.value(), QVariant(5));
  ASSERT_TRUE(gone.wait(10000));
  EXPECT_EQ(shown.count(), 0);
}

// An incubation controller that never makes anything.
class IdleController final : public QQmlIncubationController {};

// Where the engine's controller makes nothing (the window's waits for frames while an
// animation runs), the sheet still shows, whole, a moment later.
TEST_F(IncubatedSheet, ShowsEvenWhereTheControllerMakesNothing) {
  IdleController idle;
  ui.engine().setIncubationController(&idle);
  const auto restore = qScopeGuard([&] { ui.engine().setIncubationController(ui.window().incubationController()); });
  auto result = test::watch(awaitSheet(ui.sheets().show(&body, titled("T"))));
  QPointer<QObject> popup = ui.sheets().top();
  ASSERT_TRUE(test::spinUntil([&] { return opened(popup); }, 10000));
  ui.click("answer");
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(result.value(), QVariant(42));
}

// A sheet asked for above an open one: the one below stays modal (dimmed behind its
// barrier) until the new one shows, then the new one is the modal one.
TEST_F(IncubatedSheet, TheSheetBelowStaysModalUntilTheNewOneShows) {
  auto lower = test::watch(awaitSheet(ui.sheets().show(&body, titled("lower"))));
  QPointer<QObject> lowerPopup = ui.sheets().top();
  ASSERT_TRUE(test::spinUntil([&] { return opened(lowerPopup); }, 10000));
  auto upper = test::watch(awaitSheet(ui.sheets().show(&body, titled("upper"))));
  QPointer<QObject> upperPopup = ui.sheets().top();
  ASSERT_NE(upperPopup, lowerPopup);
  EXPECT_TRUE(lowerPopup->property("modal").toBool());
  ASSERT_TRUE(test::spinUntil([&] { return opened(upperPopup); }, 10000));
  EXPECT_FALSE(lowerPopup->property("modal").toBool());
  EXPECT_TRUE(upperPopup->property("modal").toBool());
}

// A sheet on its way (its screens still compiling) holds the window's input through
// a reservation: the opener's tap reserves, `launch()` opens the sheet in its place.
class ReservedSheet : public testing::Test {
 protected:
  ReservedSheet() {
    ui.loadScene(R"(
      import QtQuick
      import Vantor.Ui
      Item {
        property bool droppable: true
        property int ticket: 0
        property int reserved: 0
        property int others: 0
        property bool answered: false
        property var answer
        function launch() {
          Sheets.fulfil(ticket, () => Sheets.open(body, { title: "T" }, r => { answered = true; answer = r }))
        }
        Component { id: body; Item { implicitHeight: 40 } }
        VantorButton {
          objectName: "opener"; text: "Open"
          pressAction: () => { reserved += 1; ticket = Sheets.reserve(droppable) }
        }
        VantorButton { objectName: "other"; x: 400; y: 300; text: "Other"; pressAction: () => others += 1 }
      })");
  }
  QVariant scene(const char* name) { return ui.root()->property(name); }
  bool sheetShows() { return ui.sheets().top() != nullptr && ui.sheets().top()->property("opened").toBool(); }

  UiHarness ui;
};

TEST_F(ReservedSheet, WhileOnItsWayTheSheetTakesTheInput) {
  struct Case {
    const char* input;
    bool droppable;
    bool dropped;
  };
  const Case cases[] = {
      {"opener", true, false}, {"escape", true, true}, {"other", true, true},
      {"escape", false, false}, {"other", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.droppable ? " droppable" : " held"));
    ui.root()->setProperty("droppable", c.droppable);
    ui.root()->setProperty("answered", false);
    const int reservedBefore = scene("reserved").toInt();
    ui.click("opener");
    EXPECT_TRUE(ui.sheets().holdsInput());
    const std::string input = c.input;
    if (input == "opener") ui.click("opener");
    if (input == "escape") ui.key(Qt::Key_Escape);
    if (input == "other") ui.click("other");
    // The page behind took nothing: no second reservation, no press on another control.
    EXPECT_EQ(scene("reserved").toInt(), reservedBefore + 1);
    EXPECT_EQ(scene("others").toInt(), 0);
    EXPECT_EQ(ui.sheets().holdsInput(), !c.dropped);

    QMetaObject::invokeMethod(ui.root(), "launch");
    ASSERT_TRUE(test::spinUntil([&] { return sheetShows() || scene("answered").toBool(); }, 10000));
    EXPECT_EQ(sheetShows(), !c.dropped);
    if (c.dropped) {
      EXPECT_FALSE(scene("answer").isValid());
      EXPECT_EQ(ui.sheets().depth(), 0);
    } else {
      ui.sheets().closeTop();
      ASSERT_TRUE(test::spinUntil([&] { return scene("answered").toBool(); }, 10000));
    }
    EXPECT_FALSE(ui.sheets().holdsInput());
  }
}

// A sheet held in place through a double click on what asks for it: a page control
// across the window, an opener in its middle (where the sheet's choice comes to lie)
// and one in its corner (where the sheet's barrier comes to lie).
class DoubleClickedSheet : public testing::Test {
 protected:
  DoubleClickedSheet() {
    ui.loadScene(R"(
      import QtQuick
      import Vantor.Ui
      Item {
        property int pageClicks: 0
        property int opened: 0
        property string answered: ""
        function open() {
          opened += 1
          Sheets.open(body, { title: "T" }, r => answered += "[" + r + "]")
        }
        Component {
          id: body
          Item {
            property var sheet
            implicitHeight: 320
            VantorButton { objectName: "choice"; anchors.fill: parent; text: "Choose"; pressAction: () => sheet.finish("chosen") }
          }
        }
        VantorButtonBase { objectName: "page"; anchors.fill: parent; onClicked: pageClicks += 1 }
        VantorButton { objectName: "opener"; x: 370; y: 280; width: 60; height: 44; text: "Open"; pressAction: open }
        VantorButton { objectName: "corner"; x: 10; y: 10; width: 60; height: 44; text: "Open"; pressAction: open }
        // As the about sheet's version line: a long press asks for a sheet.
        property int holdReleases: 0
        MouseArea {
          objectName: "hold"; x: 600; y: 500; width: 60; height: 44
          pressAndHoldInterval: 1
          onPressAndHold: open()
          onReleased: holdReleases += 1
        }
      })");
    m_stamp = QTest::lastMouseTimestamp + kApart;
  }
  // Later clicks of QTest's never pair with these.
  ~DoubleClickedSheet() override { QTest::lastMouseTimestamp = m_stamp + kApart; }

  static constexpr int kApart = 100000;

  // The left button as the display hands it over, stamped on the display's clock.
  void stampedButton(QEvent::Type type, QPointF at) {
    QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, type == QEvent::MouseButtonPress);
    qt_handleMouseEvent(&ui.window(), at, ui.window().mapToGlobal(at), QTestPrivate::qtestMouseButtons, Qt::LeftButton,
                        type, Qt::NoModifier, m_stamp);
  }
  // A click whose press comes `afterMs` after the last one's; `settle`: what it set
  // off (a sheet made at once) is laid out and drawn before anything else comes.
  void tap(QPointF at, int afterMs, bool settle = true) {
    m_stamp += afterMs;
    stampedButton(QEvent::MouseButtonPress, at);
    stampedButton(QEvent::MouseButtonRelease, at);
    if (settle) ui.settle();
  }
  QPointF centre(const QString& name) {
    QQuickItem* item = ui.find(name);
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  }
  int scene(const char* name) { return ui.root()->property(name).toInt(); }
  QString answered() { return ui.root()->property("answered").toString(); }
  bool sheetShows() { return ui.sheets().top() != nullptr && ui.sheets().top()->property("opened").toBool(); }
  void closeAll() {
    while (ui.sheets().depth() > 0) ui.sheets().closeTop();
    ui.settle();
  }

  static int interval() { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }
  static int distance() { return QGuiApplication::styleHints()->mouseDoubleClickDistance(); }

  UiHarness ui;
  int m_stamp = 0;
};

// The second press of a double click on what asked for a sheet lands on the sheet
// that shows: within the system's interval and distance it chooses nothing, closes
// nothing and reaches nothing beneath; past either it is a tap of its own.
TEST_F(DoubleClickedSheet, TheSecondPressOfADoubleClickReachesNothing) {
  struct Case {
    const char* opener;
    int afterMs;
    int offset;  // on each axis
    bool reaches;
  };
  const int i = interval();
  const int d = distance();
  ASSERT_GT(i, 1);
  const Case cases[] = {
      {"opener", 0, 0, false}, {"opener", i - 1, d, false}, {"opener", i, 0, true}, {"opener", 0, d + 1, true},
      {"corner", 0, 0, false}, {"corner", i - 1, -d, false}, {"corner", i, 0, true}, {"corner", 0, -(d + 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opener) + " after " + std::to_string(c.afterMs) + " ms, " + std::to_string(c.offset) +
                 " px off");
    const QPointF at = centre(c.opener);
    const int opened = scene("opened");
    const QString before = answered();
    tap(at, kApart);
    ASSERT_TRUE(sheetShows());
    // Where the second press lands once the sheet shows.
    const bool onChoice = QString(c.opener) == "opener";
    ASSERT_EQ(ui.find("choice")->contains(ui.find("choice")->mapFromScene(at)), onChoice);

    tap(at + QPointF(c.offset, c.offset), c.afterMs);
    EXPECT_EQ(scene("opened"), opened + 1);
    EXPECT_EQ(scene("pageClicks"), 0);
    if (c.reaches) {
      EXPECT_EQ(ui.sheets().depth(), 0);
      ASSERT_TRUE(test::spinUntil([&] { return answered() != before; }, 10000));
      EXPECT_EQ(answered(), QString(before + (onChoice ? "[chosen]" : "[undefined]")));
    } else {
      EXPECT_TRUE(sheetShows());
      EXPECT_EQ(ui.sheets().depth(), 1);
      EXPECT_EQ(answered(), before);
    }
    closeAll();
  }
}

// A double click on a choice: the first tap chooses and closes the sheet, the second
// reaches nothing of what lay beneath (here the opener, which would open it again).
// Another tap in the sheet comes first: a modal sheet's presses are seen too.
TEST_F(DoubleClickedSheet, ADoubleClickOnAChoiceReachesNothingBeneathItsSheet) {
  const QPointF at = centre("opener");
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "a second click after the interval" : "a double click");
    tap(at, kApart);
    ASSERT_TRUE(sheetShows());
    tap(centre("sheet-title"), kApart);
    const int opened = scene("opened");
    tap(at, kApart);
    EXPECT_EQ(ui.sheets().depth(), 0);
    tap(at, pause ? interval() : 0);
    EXPECT_EQ(scene("opened"), opened + (pause ? 1 : 0));
    EXPECT_EQ(ui.sheets().depth(), pause ? 1 : 0);
    EXPECT_EQ(scene("pageClicks"), 0);
    closeAll();
  }
  ASSERT_TRUE(test::spinUntil([&] { return answered().count("[chosen]") == 2; }, 10000));
}

// A key between the presses ends the double click; Escape still closes the sheet; a
// sheet asked for by a key keeps no press.
TEST_F(DoubleClickedSheet, KeysEndTheDoubleClick) {
  const QPointF at = centre("opener");
  tap(at, kApart);
  ASSERT_TRUE(sheetShows());
  ui.key(Qt::Key_Escape);
  EXPECT_EQ(ui.sheets().depth(), 0);
  tap(at, 1);
  EXPECT_EQ(scene("opened"), 2);
  EXPECT_TRUE(sheetShows());
  closeAll();

  QQuickItem* opener = ui.find("opener");
  opener->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Space);
  EXPECT_EQ(scene("opened"), 3);
  ASSERT_TRUE(sheetShows());
  const QString before = answered();
  tap(at, 1);
  EXPECT_EQ(ui.sheets().depth(), 0);
  ASSERT_TRUE(test::spinUntil([&] { return answered() != before; }, 10000));
  EXPECT_EQ(answered(), QString(before + "[chosen]"));
}

// Two taps of a finger pair by the system's distance for a finger (wider than the
// mouse's); the second lands on the barrier. Touch is stamped by Qt's own clock: the
// interval is set wide enough that no stall between the two taps parts them.
TEST_F(DoubleClickedSheet, ATouchDoubleTapPairsByTheFingersDistance) {
  QStyleHints* hints = QGuiApplication::styleHints();
  const int restore = hints->mouseDoubleClickInterval();
  hints->setMouseDoubleClickInterval(600000);
  const auto restored = qScopeGuard([&] { hints->setMouseDoubleClickInterval(restore); });
  const int beside = hints->mouseDoubleClickDistance() + 1;
  ASSERT_LE(beside, hints->touchDoubleTapDistance());
  static QPointingDevice* finger = QTest::createTouchDevice();
  const auto touchTap = [&](QPointF at) {
    QTest::touchEvent(&ui.window(), finger).press(0, at.toPoint(), &ui.window());
    QTest::touchEvent(&ui.window(), finger).release(0, at.toPoint(), &ui.window());
    ui.settle();
  };
  const QPointF at = centre("corner");
  touchTap(at);
  ASSERT_TRUE(sheetShows());
  touchTap(at + QPointF(beside, 0));
  EXPECT_TRUE(sheetShows());
  EXPECT_EQ(answered(), "");
  touchTap(at + QPointF(hints->touchDoubleTapDistance() + 1, 0));
  EXPECT_EQ(ui.sheets().depth(), 0);
  ASSERT_TRUE(test::spinUntil([&] { return !answered().isEmpty(); }, 10000));
  EXPECT_EQ(answered(), "[undefined]");
  EXPECT_EQ(scene("pageClicks"), 0);
}

// As in the client, the sheet is made in slices: the second press can come while it
// is still on its way. Within the double click it is the first tap's, even just
// beside the control that asked (which would drop the sheet otherwise).
class DoubleClickedSheetBeingMade : public DoubleClickedSheet {
 protected:
  DoubleClickedSheetBeingMade() { ui.engine().setIncubationController(ui.window().incubationController()); }
};

TEST_F(DoubleClickedSheetBeingMade, TheSecondPressBesideTheOpenerKeepsTheSheetComing) {
  QQuickItem* opener = ui.find("opener");
  // Just inside the opener's right edge, and just outside it.
  const QPointF inside = opener->mapToScene(QPointF(opener->width() - 1, opener->height() / 2));
  for (const int offset : {distance(), distance() + 1}) {
    SCOPED_TRACE(offset);
    const QPointF beside = inside + QPointF(offset, 0);
    ASSERT_FALSE(opener->contains(opener->mapFromScene(beside)));
    const int opened = scene("opened");
    tap(inside, kApart, false);
    ASSERT_EQ(ui.sheets().depth(), 1);
    ASSERT_FALSE(sheetShows());
    tap(beside, 0, false);
    const bool kept = offset <= distance();
    ASSERT_TRUE(test::spinUntil([&] { return sheetShows() || ui.sheets().depth() == 0; }, 10000));
    EXPECT_EQ(sheetShows(), kept);
    EXPECT_EQ(scene("opened"), opened + 1);
    EXPECT_EQ(scene("pageClicks"), 0);
    closeAll();
  }
}

// A press held for a sheet still on its way (past the first tap's double click, on
// the opener: it does nothing) keeps a double click of its own from the sheet once
// it shows.
TEST_F(DoubleClickedSheetBeingMade, APressHeldForTheSheetKeepsItsOwnDoubleClick) {
  const QPointF at = centre("opener");
  tap(at, kApart, false);
  tap(at, interval(), false);
  ASSERT_FALSE(sheetShows());
  ASSERT_TRUE(test::spinUntil([&] { return sheetShows(); }, 10000));
  ui.settle();
  ASSERT_TRUE(ui.find("choice")->contains(ui.find("choice")->mapFromScene(at)));
  tap(at, interval() - 1);
  EXPECT_TRUE(sheetShows());
  EXPECT_EQ(scene("opened"), 1);
  EXPECT_EQ(answered(), "");
}

// A press that dropped a sheet still being made is kept whole, its release too; the
// next press, held while a sheet is asked for (a long press), keeps its release.
TEST_F(DoubleClickedSheetBeingMade, APressHeldWhileASheetIsAskedForKeepsItsRelease) {
  QMetaObject::invokeMethod(ui.root(), "open");
  ASSERT_EQ(ui.sheets().depth(), 1);
  tap(centre("corner"), kApart);
  EXPECT_EQ(ui.sheets().depth(), 0);

  const QPointF at = centre("hold");
  m_stamp += kApart;
  stampedButton(QEvent::MouseButtonPress, at);
  ASSERT_TRUE(test::spinUntil([&] { return ui.sheets().depth() == 1; }, 10000));
  stampedButton(QEvent::MouseButtonRelease, at);
  EXPECT_EQ(scene("holdReleases"), 1);
  EXPECT_FALSE(ui.find("hold")->property("pressed").toBool());
  ASSERT_TRUE(test::spinUntil([&] { return sheetShows(); }, 10000));
  EXPECT_EQ(scene("pageClicks"), 0);
}

class ShortWindowSheet : public SheetFixture {
 protected:
  ShortWindowSheet() : SheetFixture({400, 120}) {}
};

TEST_F(ShortWindowSheet, StillOneHundredHigh) {
  body.setData(R"(
      import QtQuick
      Item { implicitHeight: 400 })",
               QUrl("qrc:/test/Tall.qml"));
  auto result = open(titled("T"));
  EXPECT_EQ(surface()->height(), 100);
  EXPECT_EQ(surface()->width(), 400 - 80);
}

}  // namespace
}  // namespace vantor
