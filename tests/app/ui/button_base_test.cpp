/*
 * Drives the shared button base and the controls built on it with real mouse and key events sent
 * to a window. Each test loads a small QML scene whose handlers count clicks or record signal
 * names on the root item, then compares those records with the button's own properties. Press,
 * drag and key order come first, then focus, hover, layout, checking and what screen readers are
 * told. Where an effect may arrive with a later turn of the event loop, the test settles the
 * harness before it reads.
 */
#include <QAccessible>
#include <QFile>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"

namespace vantor {
namespace {

using test::UiHarness;

// Two buttons above a third that takes no focus; each counts its own clicks.
constexpr const char* kButtons = R"(
  import QtQuick
  import Vantor.Ui
  Column {
    property int firstClicks: 0
    property int secondClicks: 0
    property var events: []
    VantorButton {
      objectName: "first"; text: "First"
      pressAction: () => parent.firstClicks++
      onPressed: parent.events = parent.events.concat(["pressed"])
      onReleased: parent.events = parent.events.concat(["released"])
      onCanceled: parent.events = parent.events.concat(["canceled"])
      onClicked: parent.events = parent.events.concat(["clicked"])
    }
    VantorButton { objectName: "second"; text: "Second"; pressAction: () => parent.secondClicks++ }
    VantorButtonBase { objectName: "inert"; width: 60; height: 40; focusPolicy: Qt.NoFocus }
  })";

// Mouse events go to the window, so the item's middle is mapped into scene coordinates first.
QPoint centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QStringList eventsOf(UiHarness& ui) { return ui.root()->property("events").toStringList(); }

TEST(ButtonBaseTest, AClickInsideIsPressReleaseClickAndALeaveBeforeTheReleaseCancels) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(kButtons), nullptr);
  QQuickItem* first = ui.find("first");

  // Press and release are sent separately, because a whole click would leave no moment at which to
  // see the button held down.
  QTest::mousePress(&ui.window(), Qt::LeftButton, Qt::NoModifier, centreOf(first));
  EXPECT_TRUE(first->property("pressed").toBool());
  EXPECT_TRUE(first->property("down").toBool());
  QTest::mouseRelease(&ui.window(), Qt::LeftButton, Qt::NoModifier, centreOf(first));
  ui.settle();
  EXPECT_FALSE(first->property("down").toBool());
  EXPECT_EQ(eventsOf(ui), (QStringList{"pressed", "released", "clicked"}));
  EXPECT_EQ(ui.root()->property("firstClicks").toInt(), 1);

  // Dragged off the button, the press lets go without a click; back on, it holds again.
  ui.root()->setProperty("events", QStringList{});
  // 200 beyond the button's right edge in the window's coordinates, which is far enough to count
  // as having left it.
  const QPoint outside(first->width() + 200, 5);
  QTest::mousePress(&ui.window(), Qt::LeftButton, Qt::NoModifier, centreOf(first));
  QTest::mouseMove(&ui.window(), outside);
  EXPECT_FALSE(first->property("pressed").toBool());
  // Coming back sets the pressed property again but emits no second pressed signal; the list below
  // therefore holds one "pressed" for the whole drag.
  QTest::mouseMove(&ui.window(), centreOf(first));
  EXPECT_TRUE(first->property("pressed").toBool());
  QTest::mouseMove(&ui.window(), outside);
  QTest::mouseRelease(&ui.window(), Qt::LeftButton, Qt::NoModifier, outside);
  ui.settle();
  // The release happened outside, so the gesture ends in "canceled" in place of "released" and
  // "clicked", and the click count stays at 1.
  EXPECT_EQ(eventsOf(ui), (QStringList{"pressed", "canceled"}));
  EXPECT_EQ(ui.root()->property("firstClicks").toInt(), 1);
}

TEST(ButtonBaseTest, SpaceReturnAndEnterEachClickTheFocusedButtonOnce) {
  for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    SCOPED_TRACE(key);
    // A fresh scene for each key starts the counters at 0, so a click is credited to the key under
    // test.
    UiHarness ui;
    ASSERT_NE(ui.loadScene(kButtons), nullptr);
    ui.find("first")->forceActiveFocus(Qt::TabFocusReason);
    ui.key(key);
    EXPECT_EQ(ui.root()->property("firstClicks").toInt(), 1);
    EXPECT_EQ(ui.root()->property("secondClicks").toInt(), 0);
  }
}

// The click belongs to the release of the space bar, not to the press. That leaves a span in which
// focus can move away, and the second half of the test uses it: the press is then cancelled.
TEST(ButtonBaseTest, SpaceHoldsTheButtonDownUntilReleasedAndLosingFocusCancels) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(kButtons), nullptr);
  QQuickItem* first = ui.find("first");
  first->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyPress(&ui.window(), Qt::Key_Space);
  EXPECT_TRUE(first->property("down").toBool());
  EXPECT_EQ(ui.root()->property("firstClicks").toInt(), 0);
  QTest::keyRelease(&ui.window(), Qt::Key_Space);
  EXPECT_FALSE(first->property("down").toBool());
  EXPECT_EQ(ui.root()->property("firstClicks").toInt(), 1);

  ui.root()->setProperty("events", QStringList{});
  QTest::keyPress(&ui.window(), Qt::Key_Space);
  ui.find("second")->forceActiveFocus(Qt::TabFocusReason);
  // The release now reaches the second button, which saw no press. It must not click either, so
  // both counters are checked.
  QTest::keyRelease(&ui.window(), Qt::Key_Space);
  ui.settle();
  EXPECT_EQ(eventsOf(ui), (QStringList{"pressed", "canceled"}));
  EXPECT_EQ(ui.root()->property("firstClicks").toInt(), 1);
  EXPECT_EQ(ui.root()->property("secondClicks").toInt(), 0);
}

// Active focus and the visible ring are separate. A mouse click gives the button focus without the
// ring, while the Tab key gives both.
TEST(ButtonBaseTest, OnlyKeyboardFocusShowsTheFocusRingAndNoFocusStaysOutOfTheTabChain) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(kButtons), nullptr);
  QQuickItem* first = ui.find("first");
  QQuickItem* second = ui.find("second");
  QQuickItem* inert = ui.find("inert");

  ui.click(first);
  EXPECT_TRUE(first->hasActiveFocus());
  EXPECT_FALSE(first->property("visualFocus").toBool());

  ui.key(Qt::Key_Tab);
  EXPECT_TRUE(second->hasActiveFocus());
  EXPECT_TRUE(second->property("visualFocus").toBool());
  ui.key(Qt::Key_Tab);
  // From the second button, Tab goes past the third and wraps round to the first.
  EXPECT_EQ(ui.window().activeFocusItem(), first) << "the tab chain skips the button that takes no focus";
  EXPECT_TRUE(first->property("visualFocus").toBool());
  EXPECT_FALSE(second->property("visualFocus").toBool());

  // Clicking the button that takes no focus must not clear the focus either: the first button
  // still has it.
  ui.click(inert);
  EXPECT_FALSE(inert->hasActiveFocus());
  EXPECT_TRUE(first->hasActiveFocus());
}

// A button without a pressAction is disabled, and a click handler alone does not enable it. Both
// buttons add to the same counter, so 0 at the end shows that neither was activated.
TEST(ButtonBaseTest, ADisabledButtonNeitherClicksNorTakesFocus) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Column {
      property int clicks: 0
      VantorButton { objectName: "on"; text: "On"; pressAction: () => parent.clicks++ }
      VantorButton { objectName: "off"; text: "Off"; onClicked: parent.clicks++ }
    })"),
            nullptr);
  QQuickItem* off = ui.find("off");
  EXPECT_FALSE(off->isEnabled());
  ui.click(off);
  // Focus starts on the button just before the disabled one, where Tab would land next if that
  // button could take focus.
  ui.find("on")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Tab);
  EXPECT_FALSE(off->hasActiveFocus());
  EXPECT_EQ(ui.root()->property("clicks").toInt(), 0);
}

// The button tracks hover itself but must not swallow the events: the handler inside it and the
// one on the surrounding item have to see the pointer too. The second button has hover turned off
// and stays unhovered under the pointer.
TEST(ButtonBaseTest, HoverFollowsThePointerAndStillReachesHoverHandlers) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      HoverHandler { id: around }
      Row {
        VantorButtonBase {
          objectName: "hover"; width: 80; height: 40; hoverEnabled: true
          HoverHandler { id: own; cursorShape: Qt.PointingHandCursor }
        }
        VantorButtonBase { objectName: "still"; width: 80; height: 40; hoverEnabled: false }
      }
      property bool aroundHovered: around.hovered
      property bool ownHovered: own.hovered
    })"),
            nullptr);
  QQuickItem* hover = ui.find("hover");
  QQuickItem* still = ui.find("still");
  QTest::mouseMove(&ui.window(), centreOf(hover));
  ui.settle();
  EXPECT_TRUE(hover->property("hovered").toBool());
  EXPECT_TRUE(ui.root()->property("ownHovered").toBool());
  EXPECT_TRUE(ui.root()->property("aroundHovered").toBool());
  QTest::mouseMove(&ui.window(), centreOf(still));
  ui.settle();
  EXPECT_FALSE(hover->property("hovered").toBool());
  EXPECT_FALSE(ui.root()->property("ownHovered").toBool());
  EXPECT_FALSE(still->property("hovered").toBool());
  QTest::mouseMove(&ui.window(), centreOf(hover));
  ui.settle();
  // Hiding the item sends no mouse move, so the hovered flag has to be dropped by the change of
  // visibility itself, and at once: there is no settle before the check.
  hover->setVisible(false);
  EXPECT_FALSE(hover->property("hovered").toBool());
}

TEST(ButtonBaseTest, ANestedButtonFollowsTheHoverOfTheButtonAroundIt) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      property bool outerHover: false
      VantorButtonBase {
        objectName: "outer"; width: 200; height: 100; hoverEnabled: parent.outerHover
        contentItem: Item { VantorButtonBase { objectName: "inner"; width: 50; height: 50 } }
      }
    })"),
            nullptr);
  // The inner button sets no hoverEnabled of its own, so it takes the value of the button around
  // it and follows when that changes later.
  EXPECT_FALSE(ui.property("inner", "hoverEnabled").toBool());
  ui.root()->setProperty("outerHover", true);
  EXPECT_TRUE(ui.property("inner", "hoverEnabled").toBool());
}

// The left padding of 16 overrides the common 10 on that side only. Content 40 wide needs 16 + 40
// + 10 = 66, less than the background's 100, so the background decides the width. The content is
// then stretched to the room inside the padding, 74 by 20.
TEST(ButtonBaseTest, PaddingPlacesTheContentAndInsetsTheBackground) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      VantorButtonBase {
        objectName: "button"
        padding: 10; leftPadding: 16; topInset: 3; bottomInset: 5
        contentItem: Item { objectName: "content"; implicitWidth: 40; implicitHeight: 20 }
        background: Rectangle { objectName: "background"; implicitWidth: 100; implicitHeight: 30 }
      }
    })"),
            nullptr);
  QQuickItem* button = ui.find("button");
  // Wide as the background; tall as the content and its padding.
  EXPECT_EQ(button->implicitWidth(), 100);
  // The content's 20 plus 10 above and below makes 40, more than the background's 30. With insets
  // of 3 and 5 the background is left 40 - 3 - 5 = 32 high.
  EXPECT_EQ(button->implicitHeight(), 40);
  EXPECT_EQ(button->property("availableWidth").toReal(), 100 - 16 - 10);
  EXPECT_EQ(ui.find("content")->position(), QPointF(16, 10));
  EXPECT_EQ(ui.find("content")->size(), QSizeF(74, 20));
  EXPECT_EQ(ui.find("background")->position(), QPointF(0, 3));
  EXPECT_EQ(ui.find("background")->size(), QSizeF(100, 32));
  // A negative z draws the background beneath the content.
  EXPECT_LT(ui.find("background")->z(), 0);

  QQmlProperty(button, "leftPadding").reset();  // back to the common padding
  // With the left padding back at 10, the content now outgrows the background: 10 + 120 + 10 =
  // 140, and the background follows to that width.
  ui.find("content")->setImplicitWidth(120);
  ui.settle();
  EXPECT_EQ(button->implicitWidth(), 140);
  EXPECT_EQ(ui.find("content")->position(), QPointF(10, 10));
  EXPECT_EQ(ui.find("background")->size(), QSizeF(140, 32));
}

// Sizes set in the scene win over computed ones. The content would ask for 200 + 4 + 4 = 208, but
// the button stays 56 wide. The height is not set, so it is computed as 20 + 8 = 28.
TEST(ButtonBaseTest, ASizeTheButtonOrItsBackgroundGivesItselfIsKept) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      VantorButtonBase {
        objectName: "button"
        implicitWidth: 56
        padding: 4
        contentItem: Item { objectName: "content"; implicitWidth: 200; implicitHeight: 20 }
        background: Rectangle { objectName: "background"; x: 6; width: parent.width - 12 }
      }
    })"),
            nullptr);
  QQuickItem* button = ui.find("button");
  EXPECT_EQ(button->implicitWidth(), 56);
  EXPECT_EQ(button->implicitHeight(), 28);
  // A later change of the content runs the size computation again, and that must not overwrite the
  // width given in the scene.
  ui.find("content")->setImplicitWidth(300);
  EXPECT_EQ(button->implicitWidth(), 56);
  // The background keeps its own place across, and fills the height.
  EXPECT_EQ(ui.find("background")->x(), 6);
  // 56 - 12 = 44, from the background's own binding; stretching it to the button would break that
  // binding.
  EXPECT_EQ(ui.find("background")->width(), 44);
  EXPECT_EQ(ui.find("background")->height(), 28);
}

TEST(ButtonBaseTest, ACheckableButtonTogglesOnEachClick) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      property int toggles: 0
      VantorButtonBase { objectName: "check"; width: 40; height: 40; checkable: true; onToggled: parent.toggles++ }
      VantorButtonBase { objectName: "plain"; x: 50; width: 40; height: 40 }
    })"),
            nullptr);
  ui.click("check");
  EXPECT_TRUE(ui.property("check", "checked").toBool());
  ui.click("check");
  EXPECT_FALSE(ui.property("check", "checked").toBool());
  // Both directions emit the signal, on and off again.
  EXPECT_EQ(ui.root()->property("toggles").toInt(), 2);
  ui.click("plain");
  EXPECT_FALSE(ui.property("plain", "checked").toBool());
}

TEST(ButtonBaseTest, ScreenReadersSeeTheRoleNameAndPressOfEachKindOfButton) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Column {
      property int clicks: 0
      property bool on: false
      VantorButton { objectName: "button"; text: "Save"; pressAction: () => parent.clicks++ }
      VantorSwitch { objectName: "switch"; value: parent.on; changeAction: (v) => parent.on = v }
    })"),
            nullptr);
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(ui.find("button"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Save"));
  ui.find("button")->forceActiveFocus(Qt::TabFocusReason);
  // Held by key so that the accessible state can be read while the button is down.
  QTest::keyPress(&ui.window(), Qt::Key_Space);
  EXPECT_TRUE(button->state().pressed);
  QTest::keyRelease(&ui.window(), Qt::Key_Space);
  EXPECT_FALSE(button->state().pressed);
  EXPECT_EQ(ui.root()->property("clicks").toInt(), 1);
  ASSERT_NE(button->actionInterface(), nullptr);
  // Assistive tools press through this interface without any mouse or key event; it has to end in
  // the same pressAction, which brings the counter to 2.
  button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(ui.root()->property("clicks").toInt(), 2);

  QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(ui.find("switch"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->role(), QAccessible::CheckBox);
  ASSERT_NE(toggle->actionInterface(), nullptr);
  toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  ui.settle();
  // The toggle goes round through the scene: the changeAction writes the root's property, the
  // switch's value is bound to it, and only then does the accessible state read as checked.
  EXPECT_TRUE(ui.root()->property("on").toBool());
  EXPECT_TRUE(toggle->state().checked);
}

}  // namespace
}  // namespace vantor
