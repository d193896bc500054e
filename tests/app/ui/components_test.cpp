/*
 * Loads the shared visual components into small QML scenes and checks what a user would get:
 * layout at given widths and text scales, calls made on input, colours and focus rings, and pixels
 * of the rendered window. Items are found by object name and read through their properties; the
 * expected numbers are worked out here from the layout rules. Word fitting, the mark's geometry
 * and the corner shape are also tested as plain functions without a scene. A fresh harness per
 * case keeps text scale, language and theme from carrying over.
 */
#include <QAccessible>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"
#include "theme/ui_theme.h"
#include "ui/corner_cover.h"
#include "ui/generated/vantor_texts.h"
#include "ui/ui_rules.h"
#include "ui/vantor_mark.h"

namespace vantor {
namespace {

using test::UiHarness;

// Width and options are pasted in as QML source, so they must be valid QML expressions. The
// current value is fixed at "b", and the action only records what it is given, so the selection
// does not move after a click.
QByteArray segmentScene(const char* width, const char* options) {
  return QByteArray(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      property var calls: []
      VantorSegment {
        objectName: "seg"
        width: )") +
         width + R"(
        current: "b"
        options: )" +
         options + R"(
        changeAction: (v) => { parent.calls = parent.calls.concat([v]) }
      }
    })";
}

constexpr const char* kShortOptions = R"([{ value: "a", label: "A" }, { value: "b", label: "B" }, { value: "c", label: "C" }])";

// The middle of the rows where `item` shows ink (pixels far from its corner's colour).
double inkMiddle(const QImage& shot, const QQuickItem* item) {
  // Rounded outwards to whole pixels, so ink on a fractional edge is still inside the scanned
  // area.
  const QRect r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
  // The ground colour is taken one pixel in from the corner, which must therefore be free of ink.
  const QRgb ground = shot.pixel(r.left() + 1, r.top() + 1);
  int top = -1;
  int bottom = -1;
  for (int y = r.top(); y <= r.bottom() && y < shot.height(); ++y) {
    for (int x = r.left(); x <= r.right() && x < shot.width(); ++x) {
      // The threshold of 60 grey levels passes over the faint fringe of smoothed glyphs, which
      // would otherwise widen the range of rows.
      if (qAbs(qGray(shot.pixel(x, y)) - qGray(ground)) > 60) {
        if (top < 0) top = y;
        bottom = y;
        // One inked pixel settles the row. For ink in rows 10 to 17 the result is 13.5; without
        // any ink it is -1.
        break;
      }
    }
  }
  return (top + bottom) / 2.0;
}

// A row shares the track equally, 3 apart inside 3 of padding; below n x 76 x s the
// options stack, each across the track.
TEST(VantorSegmentTest, OptionsShareTheRowEquallyAndStackBelowSeventySixPerOptionAtTheTextScale) {
  struct Case {
    const char* width;
    const char* options;
    double scale;
    bool stacked;
  };
  const char* two = R"([{ value: "a", label: "A" }, { value: "b", label: "B" }])";
  // Each pair sits on either side of a limit: 3 x 76 = 228, 2 x 76 x 1.25 = 190 and 3 x 76 x 1.5 =
  // 342. The limit itself still gives a row.
  for (const Case& c : {Case{"227", kShortOptions, 1, true}, Case{"228", kShortOptions, 1, false},
                        Case{"189", two, 1.25, true}, Case{"190", two, 1.25, false}, Case{"341", kShortOptions, 1.5, true},
                        Case{"342", kShortOptions, 1.5, false}, Case{"540", two, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << " @" << c.scale);
    UiHarness ui;
    ui.setTextScale(c.scale);
    ASSERT_NE(ui.loadScene(segmentScene(c.width, c.options)), nullptr);
    EXPECT_EQ(ui.property("seg", "stacked").toBool(), c.stacked);
    const int n = ui.property("seg", "count").toInt();
    const double width = QByteArray(c.width).toDouble();
    // At 228 with three options this is (228 - 6 - 6) / 3 = 72, which places them at 3, 78 and
    // 153; the last ends at 225 and leaves the padding of 3. Stacked at 227, an option is 221
    // wide.
    const double share = c.stacked ? width - 6 : (width - 6 - 3 * (n - 1)) / n;
    for (int i = 0; i < n; ++i) {
      QQuickItem* option = ui.find(QStringLiteral("seg-option-%1").arg(i));
      ASSERT_NE(option, nullptr);
      EXPECT_DOUBLE_EQ(option->width(), share);
      EXPECT_DOUBLE_EQ(option->x(), c.stacked ? 3 : 3 + i * (share + 3));
      EXPECT_DOUBLE_EQ(option->y(), c.stacked ? 3 + i * (option->height() + 3) : 3);
    }
    EXPECT_DOUBLE_EQ(ui.property("segment-chip", "width").toDouble(), share);
  }
}

// The switch is made for the whole control: one label that overflows turns every option to its
// short form, and an option without one keeps its full label.
TEST(VantorSegmentTest, ShortLabelsOnlyOnceAFullLabelOverflows) {
  const char* options = R"([{ value: "a", label: "Smart", shortLabel: "S" },
                            { value: "b", label: "Global routing for everything", shortLabel: "G" },
                            { value: "c", label: "Direct" }])";
  UiHarness ui;
  ASSERT_NE(ui.loadScene(segmentScene("700", options)), nullptr);
  EXPECT_FALSE(ui.property("seg", "shortLabels").toBool());
  EXPECT_EQ(ui.property("seg-option-0-label", "text").toString(), "Smart");
  // The segment is the root's first child. Resizing the live item shows that the choice is made
  // again on a change of width.
  ui.root()->childItems().first()->setWidth(300);
  ui.settle();
  EXPECT_TRUE(ui.property("seg", "shortLabels").toBool());
  EXPECT_EQ(ui.property("seg-option-0-label", "text").toString(), "S");
  EXPECT_EQ(ui.property("seg-option-1-label", "text").toString(), "G");
  EXPECT_EQ(ui.property("seg-option-2-label", "text").toString(), "Direct");
}

// Equal shares keep every word whole: "クイックモード", one word too wide for its half,
// shrinks onto one line; "TUN モード" beside it keeps its size; every option is as tall
// as the tallest.
TEST(VantorSegmentTest, AWordTooWideForItsShareShrinksOntoOneLine) {
  UiHarness ui;
  ui.setLanguage(AppLanguage::japanese);
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      VantorSegment {
        objectName: "seg"
        width: 204
        compact: true
        current: "quick"
        options: [{ value: "tun", label: "TUN モード" }, { value: "quick", label: "クイックモード" }]
      }
    })"),
            nullptr);
  QQuickItem* label = ui.find("seg-option-1-label");
  QQuickItem* option = ui.find("seg-option-1");
  QQuickItem* other = ui.find("seg-option-0");
  ASSERT_NE(label, nullptr);
  const QFont font = ui.find("seg")->property("labelFont").value<QFont>();
  // Guards the premise: if the font at hand made the word fit, the checks on shrinking would say
  // nothing.
  ASSERT_GT(QFontMetricsF(font).horizontalAdvance(QStringLiteral("クイックモード")), label->width());
  EXPECT_FALSE(ui.property("seg", "stacked").toBool());
  EXPECT_DOUBLE_EQ(option->width(), other->width());
  EXPECT_TRUE(label->property("shrunk").toBool());
  EXPECT_EQ(label->property("lineCount").toInt(), 1);
  // Half a pixel of slack allows for rounding in the text layout.
  EXPECT_LE(label->property("contentWidth").toDouble(), label->width() + 0.5);
  QQuickItem* plain = ui.find("seg-option-0-label");
  EXPECT_FALSE(plain->property("shrunk").toBool());
  EXPECT_EQ(test::wordsBroken(plain), QStringList());
  EXPECT_GE(option->height(), label->implicitHeight());
  // The option with the plain label is stretched to the height of its neighbour, and the chip has
  // to match it as well.
  EXPECT_EQ(other->height(), option->height());
  EXPECT_EQ(ui.property("segment-chip", "height").toDouble(), option->height());
}

// The line breaker splits Japanese between kana: at an equal share "TUN モード" would
// read "TUN モー" / "ド". Only there an option takes the width of its one line, and the
// others share the rest; at a share that holds the line, the shares stay equal.
TEST(VantorSegmentTest, OnlyALabelItsShareWouldCutInsideAWordTakesItsLine) {
  UiHarness ui;
  ui.setLanguage(AppLanguage::japanese);
  ui.setTextScale(1.75);
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      VantorSegment {
        objectName: "seg"
        width: 292
        compact: true
        current: "quick"
        options: [{ value: "tun", label: "TUN モード" }, { value: "quick", label: "クイックモード" }]
      }
    })"),
            nullptr);
  QQuickItem* segment = ui.find("seg");
  QQuickItem* roomy = ui.find("seg-option-0");
  QQuickItem* label = ui.find("seg-option-0-label");
  const QFont idle = segment->property("idleFont").value<QFont>();
  // The track's 292 less 3 of padding on each side and the gap of 3, halved: 141.5.
  const double equal = (292 - 9) / 2.0;
  // The text gets 16 less than its option. The assert makes sure that an equal share really would
  // cut the word in this font; otherwise the unequal widths below would have no cause.
  ASSERT_TRUE(vantorBreaksAWord(QStringLiteral("TUN モード"), idle, equal - 16));
  EXPECT_FALSE(segment->property("stacked").toBool());
  EXPECT_GT(roomy->width(), equal);
  // The two options and the gap between them still fill the track inside its padding, 286 in all,
  // so what one gains the other gives up.
  EXPECT_DOUBLE_EQ(roomy->width() + 3 + ui.find("seg-option-1")->width(), 292 - 6);
  EXPECT_EQ(label->property("lineCount").toInt(), 1);
  EXPECT_EQ(test::wordsBroken(label), QStringList());
  // The neighbour pays for it by shrinking its single word.
  EXPECT_TRUE(ui.property("seg-option-1-label", "shrunk").toBool());
  // The shrunk line stands centred as its neighbour does, not at the top of a full-size line.
  const QImage shot = ui.shown();
  EXPECT_NEAR(inkMiddle(shot, ui.find("seg-option-1")), inkMiddle(shot, roomy), 2);

  // With 195.5 for each, the label holds its line in an equal share, so the exception must be
  // undone on resize.
  segment->setWidth(400);
  ui.settle();
  EXPECT_DOUBLE_EQ(roomy->width(), (400 - 9) / 2.0);
  EXPECT_DOUBLE_EQ(ui.find("seg-option-1")->width(), (400 - 9) / 2.0);
}

// A label of several words wraps between them, at its full size, in its equal share.
TEST(VantorSegmentTest, ALabelWiderThanItsShareWrapsBetweenItsWords) {
  UiHarness ui;
  ui.setLanguage(AppLanguage::russian);
  // Two options need 152, so 240 is wide enough for a row, and each gets (240 - 9) / 2 = 115.5.
  ASSERT_NE(ui.loadScene(segmentScene("240", R"([{ value: "a", label: "По умолчанию" }, { value: "b", label: "Свои" }])")),
            nullptr);
  QQuickItem* label = ui.find("seg-option-0-label");
  EXPECT_FALSE(ui.property("seg", "stacked").toBool());
  EXPECT_DOUBLE_EQ(ui.find("seg-option-0")->width(), ui.find("seg-option-1")->width());
  EXPECT_FALSE(label->property("shrunk").toBool());
  // The space at which the line was broken stays at the end of the first line.
  EXPECT_EQ(test::shownLines(label), (QStringList{QStringLiteral("По "), QStringLiteral("умолчанию")}));
  EXPECT_EQ(label->property("lineCount").toInt(), 2);
  EXPECT_EQ(ui.find("seg-option-1")->height(), ui.find("seg-option-0")->height());
}

// A word wider than the whole track shrinks onto one line whether the options lie in a
// row or stack.
TEST(VantorSegmentTest, AnOverlongWordShrinksInARowAndStacked) {
  // The limit for two options is 152, so 160 gives a row and 151 a stack.
  for (const char* width : {"160", "151"}) {
    SCOPED_TRACE(width);
    UiHarness ui;
    ASSERT_NE(ui.loadScene(segmentScene(width, R"([{ value: "a", label: "Verbindungsprüfungseinstellungen" },
                                                  { value: "b", label: "Standard" }])")),
              nullptr);
    EXPECT_EQ(ui.property("seg", "stacked").toBool(), QByteArray(width) == "151");
    QQuickItem* shrunk = ui.find("seg-option-0-label");
    QQuickItem* plain = ui.find("seg-option-1-label");
    EXPECT_TRUE(shrunk->property("shrunk").toBool());
    EXPECT_EQ(shrunk->property("lineCount").toInt(), 1);
    EXPECT_LE(shrunk->property("contentWidth").toDouble(), shrunk->width() + 0.5);
    EXPECT_EQ(test::wordsBroken(plain), QStringList());
    // Taking more than an equal share would not help a word wider than the track, so in the row
    // the widths stay equal too.
    EXPECT_EQ(ui.find("seg-option-0")->width(), ui.find("seg-option-1")->width());
  }
}

TEST(VantorSegmentTest, TapOnTheSelectedOptionStillCallsTheAction) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(segmentScene("300", kShortOptions)), nullptr);
  // Option 1 is "b", the current value. The control reports this tap like any other and leaves it
  // to the caller to ignore it.
  ui.click("seg-option-1");
  ui.click("seg-option-2");
  EXPECT_EQ(ui.root()->property("calls").toStringList(), (QStringList{"b", "c"}));
}

// The scene's current value "b" is not among these options, so there is no place for the chip and
// it is hidden.
TEST(VantorSegmentTest, ValueOutsideTheOptionsSelectsNothing) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(segmentScene("300", R"([{ value: "x", label: "X" }, { value: "y", label: "Y" }])")),
            nullptr);
  EXPECT_FALSE(ui.property("segment-chip", "visible").toBool());
}

// The value is fixed at true and the action only records, so the switch asks for false every time.
// The extra focus item gives the tests somewhere to move focus to.
constexpr const char* kSwitchScene = R"(
  import QtQuick
  import Vantor.Ui
  Item {
    property var calls: []
    Item { objectName: "other"; focus: true }
    VantorSwitch {
      objectName: "sw"
      value: true
      changeAction: (v) => { parent.calls = parent.calls.concat([v]) }
    }
  })";

TEST(VantorSwitchTest, FlipsOnTapSpaceAndEnter) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(kSwitchScene), nullptr);
  ui.click("sw");
  ui.find("sw")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Space);
  ui.key(Qt::Key_Return);
  ui.key(Qt::Key_Enter);
  // One tap and three keys give four calls, each with the opposite of the unchanged value.
  EXPECT_EQ(ui.root()->property("calls").toList(), (QVariantList{false, false, false, false}));
  EXPECT_EQ(ui.find("sw")->size(), QSizeF(56, 48));
}

TEST(VantorSwitchTest, AccentRingOnlyWithKeyboardFocus) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(kSwitchScene), nullptr);
  const auto ring = [&] { return QQmlProperty::read(ui.find("sw-ring"), "border.color").value<QColor>(); };
  ui.click("sw");
  EXPECT_TRUE(ui.find("sw")->hasActiveFocus());
  EXPECT_EQ(ring().alpha(), 0);
  // The switch already has focus from the click. Focus has to leave and come back for the keyboard
  // reason to take effect.
  ui.find("other")->forceActiveFocus();
  ui.find("sw")->forceActiveFocus(Qt::TabFocusReason);
  ui.settle();
  EXPECT_EQ(ring(), ui.theme().accent());
}

TEST(VantorButtonTest, WithoutAnActionSubtleFillAndSecondaryText) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Column {
      VantorButton { objectName: "plain"; text: "Plain" }
      VantorButton { objectName: "primary"; text: "Primary"; primary: true }
      VantorButton { objectName: "active"; text: "Go"; primary: true; pressAction: () => {} }
    })"),
            nullptr);
  // Without an action the primary button looks the same as the plain one: being disabled overrides
  // the accent fill.
  for (const char* name : {"plain", "primary"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ui.property(name, "enabled").toBool());
    EXPECT_EQ(ui.property(name, "fillColor").value<QColor>(), VantorColors::lightSet().subtleFill);
    EXPECT_EQ(ui.property(name, "labelColor").value<QColor>(), VantorColors::lightSet().secondaryText);
  }
  EXPECT_EQ(ui.property("active", "labelColor").value<QColor>(), QColor(Qt::white));
  // The look is changed while the scene is alive, so the colours must be bound to the theme and
  // not read once.
  ui.setDark(true);
  EXPECT_EQ(ui.property("active", "labelColor").value<QColor>(), QColor::fromRgb(0x152234));
  EXPECT_EQ(ui.property("active", "fillColor").value<QColor>(), VantorColors::darkSet().accent);
  EXPECT_GE(ui.find("active")->height(), 44);
}

TEST(VantorIconButtonTest, TooltipIsMadeOnTheFirstHoverAndShowsAfterTheDelay) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      VantorIconButton { objectName: "close"; x: 100; y: 100; iconName: "close"; tooltip: "关闭窗口" }
    })"),
            nullptr);
  QQuickItem* button = ui.find("close");
  ASSERT_NE(button, nullptr);
  // Before the first hover no tooltip object exists at all.
  EXPECT_EQ(button->findChild<QObject*>("close-tooltip"), nullptr);

  QElapsedTimer sinceHover;
  // Started before the pointer moves, so the measured time covers the whole delay and cannot come
  // out short because of the test's own steps.
  sinceHover.start();
  QTest::mouseMove(&ui.window(), button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
  // The object is there as soon as the pointer has entered; only its opening waits for the delay.
  QObject* tip = button->findChild<QObject*>("close-tooltip");
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->property("delay").toInt(), ui.theme().tooltipDelay());
  QSignalSpy opened(tip, SIGNAL(opened()));
  // The signal may already have come before the wait begins, and waiting would then miss it, so
  // the count is looked at first.
  ASSERT_TRUE(opened.count() > 0 || opened.wait(30000));
  // Qt's coarse timers may fire up to 5 % early.
  EXPECT_GE(sinceHover.elapsed(), ui.theme().tooltipDelay() * 95 / 100);
  EXPECT_EQ(tip->property("text").toString(), QStringLiteral("关闭窗口"));
  EXPECT_TRUE(tip->property("visible").toBool());

  QTest::mouseMove(&ui.window(), QPoint(10, 10));
  ui.settle();
  EXPECT_FALSE(tip->property("visible").toBool());
  // The tooltip is only hidden when the pointer leaves. It stays with the button, and there is
  // still just one.
  EXPECT_EQ(button->findChildren<QObject*>("close-tooltip").size(), 1);
}

constexpr const char* kRowScene = R"(
  import QtQuick
  import Vantor.Ui
  Item {
    VantorRow { objectName: "row"; width: parent.width; title: "Language"; value: "English" }
  })";

TEST(VantorRowTest, StacksBelow340AndAtLargeTextScale) {
  struct Case {
    int width;
    double scale;
    bool stacked;
  };
  // Width and text scale can each cause stacking: 339 stacks at normal text, while a row of 600
  // stacks at 1.4 but not yet at 1.35.
  for (const Case& c : {Case{339, 1.0, true}, Case{340, 1.0, false}, Case{600, 1.35, false},
                        Case{600, 1.4, true}}) {
    SCOPED_TRACE(testing::Message() << c.width << " @" << c.scale);
    // The row takes its width from its parent, so the window's width is what sets it.
    UiHarness ui({c.width, 300});
    ui.setTextScale(c.scale);
    ASSERT_NE(ui.loadScene(kRowScene), nullptr);
    EXPECT_EQ(ui.property("row", "stacked").toBool(), c.stacked);
    QQuickItem* title = ui.find("row-title");
    QQuickItem* value = ui.find("row-value");
    if (c.stacked) {
      // Stacked means that the value starts at or below the title's lower edge; side by side, it
      // starts above that edge and to the right of the title.
      EXPECT_GE(value->y(), title->y() + title->height());
    } else {
      EXPECT_LT(value->y(), title->y() + title->height());
      EXPECT_GT(value->x(), title->x() + title->width());
    }
    EXPECT_GE(ui.find("row")->height(), 54);
  }
}

TEST(VantorRowTest, ChevronOnlyWithATapAction) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Column {
      width: 400
      property int taps: 0
      VantorRow { objectName: "still"; width: 400; title: "A" }
      VantorRow { objectName: "tap"; width: 400; title: "B"; tapAction: () => parent.taps++ }
    })"),
            nullptr);
  EXPECT_FALSE(ui.property("still-chevron", "visible").toBool());
  EXPECT_TRUE(ui.property("tap-chevron", "visible").toBool());
  ui.click("tap");
  EXPECT_EQ(ui.root()->property("taps").toInt(), 1);
  EXPECT_EQ(ui.find("still")->height(), 54);
}

TEST(VantorRowTest, RowEndingInASwitchReadsAsThatToggle) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Column {
      width: 400
      VantorRow {
        objectName: "toggle"; width: 400; title: "Launch at login"
        trailing: Component { VantorSwitch { value: true } }
      }
      VantorRow { objectName: "plain"; width: 400; title: "About"; tapAction: () => {} }
    })"),
            nullptr);
  const auto read = [&](const char* item, const char* name) {
    // Accessible is an attached property, so its name resolves only with the QML context of the
    // item, which knows the scene's imports.
    return QQmlProperty(ui.find(item), name, qmlContext(ui.find(item))).read();
  };
  // The row takes over role and state from the switch at its end, so it is announced as one toggle
  // rather than as a row with a switch in it.
  EXPECT_EQ(read("toggle", "Accessible.role").toInt(), static_cast<int>(QAccessible::CheckBox));
  EXPECT_TRUE(read("toggle", "Accessible.checked").toBool());
  EXPECT_EQ(read("plain", "Accessible.role").toInt(), static_cast<int>(QAccessible::Button));
}

// The same width of 80 gives three outcomes: a single word too wide for it shrinks onto one line,
// a phrase wraps at full size, and a short word is left alone.
TEST(VantorFitLabelTest, ShrinksOneLongWordAndWrapsAPhrase) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Column {
      VantorFitLabel { objectName: "word"; width: 80; text: "Verbindungsprüfung" }
      VantorFitLabel { objectName: "phrase"; width: 80; text: "one two three four five six" }
      VantorFitLabel { objectName: "short"; width: 80; text: "Home" }
    })"),
            nullptr);
  EXPECT_TRUE(ui.property("word", "shrunk").toBool());
  EXPECT_EQ(ui.property("word", "lineCount").toInt(), 1);
  EXPECT_FALSE(ui.property("phrase", "shrunk").toBool());
  EXPECT_GT(ui.property("phrase", "lineCount").toInt(), 1);
  EXPECT_FALSE(ui.property("short", "shrunk").toBool());
}

TEST(VantorFitsOneLineTest, WidthLimits) {
  UiHarness ui;
  const QFont font = ui.theme().bodyMedium().font;
  EXPECT_FALSE(vantorFitsOneLine("a", font, -5));
  EXPECT_FALSE(vantorFitsOneLine("a", font, 0));
  // Empty text fits even a negative width, as a layout may produce before it has a size, while any
  // visible text does not fit in 0 or less.
  EXPECT_TRUE(vantorFitsOneLine("", font, -5));
  EXPECT_TRUE(vantorFitsOneLine("Home", font, 200));
  // A line break rules out one line, however much room there is.
  EXPECT_FALSE(vantorFitsOneLine("Home\nAway", font, 500));
}

TEST(VantorFitModeTest, AnyWhiteSpaceSeparatesWords) {
  UiHarness ui;
  const QFont font = ui.theme().bodyMedium().font;
  const QString word = QStringLiteral("Verbindung");
  // Just enough for one word and a pixel more, so the doubled text below has to wrap, yet each
  // word is whole on its line.
  const double width = QFontMetricsF(font).horizontalAdvance(word) + 1;
  const QStringList separators{QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("\n"), QStringLiteral(" \r\n "),
                               QString(QChar(0x00a0)), QString(QChar(0x3000))};
  for (const QString& separator : separators) {
    EXPECT_EQ(vantorFitMode(word + separator + word, font, width), FitMode::normal) << separator.toStdString();
  }
  // White space at the ends separates nothing. What remains is one word longer than the measured
  // one, and it has to shrink.
  EXPECT_EQ(vantorFitMode(QStringLiteral(" \tVerbindungsprüfung\n"), font, width), FitMode::shrink);
}

TEST(VantorMarkTest, GeometryFollowsTheSize) {
  const VantorMarkGeometry g = VantorMarkGeometry::forSize({24, 24});
  // Paint area 2..22 (inset 24/12), scale min(20/94, 20/91) = 20/94.
  const double s = 20.0 / 94;
  EXPECT_DOUBLE_EQ(g.outerRadius, 45.5 * s);
  EXPECT_DOUBLE_EQ(g.innerRadius, 33.67 * s);
  EXPECT_DOUBLE_EQ(g.notchRadius, 12.3 * s);
  EXPECT_DOUBLE_EQ(g.dotRadius, 8 * s);
  EXPECT_NEAR(g.ringCenter.x(), 12 + (65 - 66.5) * s, 1e-9);
  EXPECT_NEAR(g.ringCenter.y(), 12, 1e-9);
  EXPECT_NEAR(g.notchCenter.x(), 12 + 39 * s, 1e-9);
  EXPECT_NEAR(g.notchCenter.y(), 12 - 29 * s, 1e-9);
  EXPECT_EQ(g.dotCenter, g.notchCenter);
  // A wide box is bounded by its height and keeps the mark centred.
  const VantorMarkGeometry wide = VantorMarkGeometry::forSize({220, 22});
  // Here the height limits: 22 less an inset of 22/12 at top and bottom leaves about 18.33, and
  // 18.33 / 91 is about 0.20. The width alone would allow a scale of over 2.
  EXPECT_NEAR(wide.outerRadius, 45.5 * ((22 - 22 / 6.0) / 91), 1e-9);
  EXPECT_NEAR(wide.ringCenter.x(), 110 + (65 - 66.5) * ((22 - 22 / 6.0) / 91), 1e-9);
  // The shape holds the dot and not the ring's middle.
  const QPainterPath path = g.path();
  EXPECT_TRUE(path.contains(g.dotCenter));
  EXPECT_FALSE(path.contains(g.ringCenter));
  // A point straight below the centre, halfway between the inner and outer radius, lies in the
  // band of the ring.
  EXPECT_TRUE(path.contains(g.ringCenter + QPointF(0, (g.outerRadius + g.innerRadius) / 2)));
}

// Field and frame refer to each other: the frame is given the field, and the field shows the hint
// that the frame hands back. The item named "elsewhere" holds the focus at first, so the field
// starts at rest.
constexpr const char* kFieldScene = R"(
  import QtQuick
  import QtQuick.Controls.Basic
  import Vantor.Ui
  Column {
    id: scene
    width: 400
    spacing: 20
    property bool inError: false
    Item { objectName: "elsewhere"; width: 10; height: 10; focus: true }
    TextField {
      id: field
      objectName: "field"
      width: 400
      padding: 14
      placeholderText: background ? background.shownHint : ""
      background: VantorFieldFrame { field: field; label: "Name"; hint: "My provider"; error: scene.inError }
    }
  })";

TEST(VantorFieldFrameTest, TheLabelFloatsOverTheOutlineWithFocusOrTextAndTheHintShowsUnderIt) {
  struct Case {
    const char* name;
    bool focused;
    const char* text;
    bool error;
    bool floating;
    QColor labelColor;
  };
  const VantorColors light = VantorColors::lightSet();
  // Focus or text alone is enough to float the label. Colour is a separate matter: in error it
  // wins over the accent of focus, and a floating label without focus keeps the secondary colour.
  const Case cases[] = {
      {"empty at rest", false, "", false, false, light.secondaryText},
      {"empty with focus", true, "", false, true, light.accent},
      {"text at rest", false, "Home", false, true, light.secondaryText},
      {"text with focus in error", true, "Home", true, true, light.error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiHarness ui;
    // With motion reduced, the label's place and font can be read in their final state after a
    // single settle.
    ui.system().setReducedMotion(true);
    ASSERT_NE(ui.loadScene(kFieldScene), nullptr);
    ui.root()->setProperty("inError", c.error);
    ui.find("field")->setProperty("text", QString::fromLatin1(c.text));
    if (c.focused) ui.click("field");
    ui.settle();
    QQuickItem* label = ui.find("field-label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("floating").toBool(), c.floating);
    EXPECT_EQ(label->property("color").value<QColor>(), c.labelColor);
    // At rest the label stands where the hint would be, so the hint stays empty until the label
    // has moved away.
    EXPECT_EQ(ui.property("field", "placeholderText").toString(), c.floating ? "My provider" : "");
    if (c.floating) {
      // Centred on the outline, above the field's text.
      EXPECT_LT(label->y(), 0);
      EXPECT_GT(label->y() + label->height(), 0);
      EXPECT_EQ(label->property("font").value<QFont>(), ui.theme().bodySmall().font);
    } else {
      // Where the text would stand, in the text's style.
      QQuickItem* field = ui.find("field");
      EXPECT_EQ(label->position(),
                QPointF(field->property("leftPadding").toReal(), field->property("topPadding").toReal()));
      EXPECT_EQ(label->property("font").value<QFont>(), ui.theme().bodyMedium().font);
    }
  }
}

// The text area takes its height from the label's resting height, so the long label may wrap
// there. The one-line field offers no such room, and its label is cut on a single line.
TEST(VantorFieldFrameTest, ALongLabelAtRestWrapsInAFieldThatMakesRoomAndIsCutInOneThatDoesNot) {
  UiHarness ui;
  ui.system().setReducedMotion(true);
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import QtQuick.Controls.Basic
    import Vantor.Ui
    Column {
      spacing: 20
      TextArea {
        id: area
        objectName: "area"
        width: 160
        padding: 14
        height: Math.max(56, background.restingLabelHeight + topPadding + bottomPadding)
        background: VantorFieldFrame { field: area; label: "The address of the subscription your provider gave you" }
      }
      TextField {
        id: line
        objectName: "line"
        width: 160
        padding: 14
        background: VantorFieldFrame { field: line; label: "The address of the subscription your provider gave you" }
      }
    })"),
            nullptr);
  QQuickItem* area = ui.find("area-label");
  EXPECT_GT(area->property("lineCount").toInt(), 1);
  EXPECT_FALSE(area->property("truncated").toBool());
  QQuickItem* line = ui.find("line-label");
  EXPECT_EQ(line->property("lineCount").toInt(), 1);
  EXPECT_TRUE(line->property("truncated").toBool());
  // Floated, the label takes one line over the outline.
  ui.click("area");
  ui.settle();
  EXPECT_EQ(area->property("lineCount").toInt(), 1);
  EXPECT_LT(area->y(), 0);
}

TEST(VantorCardTest, ContentEndsAtTheRoundedEdge) {
  UiHarness ui({200, 200});
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Rectangle {
      color: Theme.background
      VantorCard {
        x: 20; y: 20; width: 160; height: 120; radius: 12; bordered: true
        Rectangle { anchors.fill: parent; color: "#0000ff" }
      }
    })"),
            nullptr);
  // A format without alpha lets the pixels be compared directly with opaque colours.
  const QImage shot = ui.window().grabWindow().convertToFormat(QImage::Format_RGB32);
  const QColor page = ui.theme().background();
  // Outside the rounded corner the page shows; beside it the content.
  for (const QPoint corner : {QPoint(21, 21), QPoint(178, 21), QPoint(21, 138), QPoint(178, 138)}) {
    EXPECT_EQ(shot.pixelColor(corner), page) << corner.x() << "," << corner.y();
  }
  EXPECT_EQ(shot.pixelColor(100, 80), QColor(0, 0, 255));
  // The row just inside the outline is already content: the outline is one pixel thick and there
  // is no gap.
  EXPECT_EQ(shot.pixelColor(100, 21), QColor(0, 0, 255));
  // The outline is drawn over the content.
  EXPECT_EQ(shot.pixelColor(100, 20), VantorColors::lightSet().border);
}

// A list of rows in alternating colours (green for the one at `hot`) with a divider
// after each, in a list at y 10.5 (a half pixel) that scrolls.
constexpr const char* kDividedRows = R"(
  import QtQuick
  import QtQuick.Layouts
  import Vantor.Ui
  Rectangle {
    property int hot: -1
    color: "#ffffff"
    Flickable {
      objectName: "list"
      y: 10.5; width: 200; height: 180
      clip: true
      contentHeight: rows.implicitHeight
      ColumnLayout {
        id: rows
        width: 200
        spacing: 0
        Repeater {
          model: 12
          ColumnLayout {
            required property int index
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
              Layout.fillWidth: true
              implicitHeight: 23
              color: index === hot ? "#00ff00" : index % 2 ? "#ff0000" : "#0000ff"
            }
            VantorDivider { Layout.fillWidth: true; color: "#000000" }
          }
        }
      }
    }
  })";

// What lies at a pixel of that list: 'b', 'r', 'g' for a row, 'k' for a divider
// (a hair off black: it is drawn just short of opaque), '?' for anything else.
char dividedRowsAt(const QImage& shot, int x, int y) {
  const QColor c = shot.pixelColor(x, y);
  // The row colours must match exactly, so a row blended with its neighbour or with the white page
  // counts as '?' and fails the scan. Only the divider is given a small tolerance.
  if (c == Qt::blue) return 'b';
  if (c == Qt::red) return 'r';
  if (c == Qt::green) return 'g';
  if (c.red() <= 3 && c.green() <= 3 && c.blue() <= 3) return 'k';
  return '?';
}

// Down column x from top to bottom: only rows and dividers, each divider `thickness`
// device rows with a row on either side, and no row meeting another without a divider.
// Returns the number of dividers.
int expectDividers(const QImage& shot, int x, int top, int bottom, int thickness) {
  int lines = 0;
  for (int y = top; y < bottom; ++y) {
    const char here = dividedRowsAt(shot, x, y);
    // Looks one row up, so the scan has to start at 1 or lower down, and the row above the start
    // must belong to the list as well.
    const char above = dividedRowsAt(shot, x, y - 1);
    EXPECT_NE(here, '?') << "y " << y << ": " << shot.pixelColor(x, y).name().toStdString();
    EXPECT_TRUE(here == 'k' || above == 'k' || above == here) << "rows meet at y " << y;
    // Only the first device row of a divider goes on from here; its further rows are skipped, so a
    // divider two rows thick is counted once.
    if (here != 'k' || above == 'k') continue;
    int end = y;
    while (end < shot.height() && dividedRowsAt(shot, x, end) == 'k') ++end;
    if (end >= bottom) break;  // cut by the end of the picture
    ++lines;
    EXPECT_EQ(end - y, thickness) << "a divider at y " << y;
    // One misplaced divider would upset many of the rows after it, so the scan stops at the first
    // failure and keeps the output readable.
    if (testing::Test::HasFailure()) return lines;
  }
  return lines;
}

// The scales a window meets, and how many device rows a divider takes at each: one
// logical pixel at a whole scale, one device pixel at a fractional one.
struct DividerScale {
  double ratio;
  int rows;
};
constexpr DividerScale kDividerScales[] = {{1.25, 1}, {1.5, 1}, {1.75, 1}, {2, 2}};

TEST(VantorDividerTest, OneLogicalPixelBetweenRowsThatMeetItAtAnyScaleAndScroll) {
  for (const auto [ratio, rows] : kDividerScales) {
    UiHarness ui({200, 200}, ratio);
    ASSERT_NE(ui.loadScene(kDividedRows), nullptr);
    // Fractional offsets put the dividers at different places between device pixels, where
    // rounding could drop, double or blur a line.
    for (const double scroll : {0.3, 0.5, 0.8, 7.9, 40.4}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << ", scrolled " << scroll);
      ui.find("list")->setProperty("contentY", scroll);
      ui.settle();
      const QImage shot = ui.window().grabWindow().convertToFormat(QImage::Format_RGB32);
      // The list shows logical 10.5 to 190.5. At 1.25 that is device rows 14 to 238, and the 3
      // taken off each end keep the scan clear of the partly covered edge, leaving 17 to 235. A
      // row and its divider take 24 logical or 30 device rows, so about seven dividers lie in the
      // range and six are asked for.
      EXPECT_GE(expectDividers(shot, shot.width() / 2, qCeil(10.5 * ratio) + 3, qFloor(190.5 * ratio) - 3, rows), 6);
      ASSERT_FALSE(testing::Test::HasFailure());
    }
  }
}

// A row repainted alone (as on hover) in a window painted before: the divider under
// it stays drawn. (Opaque, the renderer left it out of the repaint and the row's
// new colour covered it.)
TEST(VantorDividerTest, StaysDrawnWhenTheRowAboveIsRepaintedAlone) {
  for (const auto [ratio, rows] : kDividerScales) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    UiHarness ui({200, 200}, ratio);
    ASSERT_NE(ui.loadScene(kDividedRows), nullptr);
    ui.find("list")->setProperty("contentY", 0.3);
    // Paints the whole window once, so that the change of colour below leads to a repaint of an
    // existing picture and not to a first one.
    ui.shown();
    ui.root()->setProperty("hot", 1);
    const QImage shot = ui.shown();
    const int x = shot.width() / 2;
    EXPECT_GE(expectDividers(shot, x, qCeil(10.5 * ratio) + 3, shot.height() - 3, rows), 2);
    // Finding green proves that the row's new colour has reached the picture; otherwise the
    // divider check could pass on the old one.
    bool green = false;
    for (int y = 0; y < shot.height(); ++y) green = green || dividedRowsAt(shot, x, y) == 'g';
    EXPECT_TRUE(green);
  }
}

TEST(CornerCoverTest, ThePathLiesOutsideTheQuarterDiscOfEachCorner) {
  const QSizeF size(12, 12);
  // Corners run top left, top right, bottom left, bottom right, so 3 - corner is the diagonally
  // opposite one.
  const QPointF outer[] = {{0.5, 0.5}, {11.5, 0.5}, {0.5, 11.5}, {11.5, 11.5}};
  for (int corner = 0; corner < 4; ++corner) {
    SCOPED_TRACE(corner);
    const QPainterPath path = cornerCoverPath(size, corner);
    // For corner 0 the disc's centre is (12, 12) with radius 12. The point (0.5, 0.5) is about
    // 16.3 away and so is covered, while the middle (6, 6) is about 8.5 away and stays free.
    EXPECT_TRUE(path.contains(outer[corner]));
    // The opposite point of the square is the disc's centre, inside the shape.
    EXPECT_FALSE(path.contains(outer[3 - corner]));
    EXPECT_FALSE(path.contains(QPointF(6, 6)));
  }
}

TEST(VantorLogoTest, OneImageNamedAfterTheApplication) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item { VantorLogo { objectName: "logo"; size: 34 } }
  )"),
            nullptr);
  QQuickItem* logo = ui.find("logo");
  EXPECT_EQ(logo->size(), QSizeF(34, 34));
  EXPECT_EQ(logo->property("status").toInt(), 1);  // Image.Ready
  // The accessible name comes from the application's texts, so the image is announced by name and
  // not as an unnamed picture.
  QQmlProperty name(logo, "Accessible.name", qmlContext(logo));
  EXPECT_EQ(name.read().toString(), ui.texts().appName());
  QQmlProperty role(logo, "Accessible.role", qmlContext(logo));
  EXPECT_EQ(role.read().toInt(), static_cast<int>(QAccessible::Graphic));
}

}  // namespace
}  // namespace vantor
