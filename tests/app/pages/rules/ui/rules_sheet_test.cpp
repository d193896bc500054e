/*
 * Loads the whole VantorApp scene on a fake engine, clock, updater and window, then drives the
 * rules sheet and the editor and type sheets stacked on it. A test builds the scene, publishes an
 * engine state, opens the sheet, and acts by clicks and keys on whichever sheet is on top. Results
 * are read back from the shown items or from the commands the fake engine recorded. Where a
 * command should change what is shown, the test publishes the resulting state itself. Two further
 * fixtures reuse the same base to check divider pixels at fractional scales and segment geometry
 * in narrow windows.
 */
#include <QImage>
#include <QtMath>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "core/model/app_language.h"
#include "core/model/vantor_failure.h"
#include "l10n/generated/app_localizations.h"
#include "state/vantor_controller.h"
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

UserRule ruleOf(const QString& id, const QString& value, UserRuleAction action, UserRuleType type) {
  return UserRule{id, value, action, type};
}

class RulesSheetBase : public testing::Test {
 protected:
  // Members are built in the order they are declared, so the controller and its fakes exist before
  // ui, whatever this initialiser list mentions.
  explicit RulesSheetBase(double pixelRatio = 1, QSize window = {1040, 840}) : ui(window, pixelRatio) {}
  // Has to run before any other helper: shell is null and no scene is loaded until then. The shell
  // is installed ahead of loadScene so that what it gives the engine is there when VantorApp is
  // created.
  void build() {
    shell = std::make_unique<ShellState>(ui.session(), controller, &window, QList<UiLocale>{});
    shell->install(ui.engine());
    ui.setLanguage(AppLanguage::english);
    ui.loadScene("import Vantor.Ui\nVantorApp {}");
    ui.settle();
  }
  // Starts from a default EngineState each time, so nothing from an earlier publish carries over
  // except what is passed in again. Rules are taken by value, which leaves the fixture's twoRules
  // intact.
  void publish(UserRuleSource source, RoutingMode mode, QList<UserRule> rules) {
    EngineState state;
    state.prefs.ruleSource = source;
    state.prefs.routingMode = mode;
    state.rules = std::move(rules);
    current = state;
    engine.publishState(state);
    ui.settle();
  }
  void openRules() {
    shell->openTool(QStringLiteral("rules"));
    ui.settle();
  }
  // Searched in the visual tree: names repeat in stacked sheets.
  static QQuickItem* findIn(QQuickItem* root, const QString& name) {
    // Accepting null here lets inTop pass on a missing content item without a check of its own.
    // The search is depth first and tests the root itself before its children.
    if (root == nullptr) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  // Looks only inside the sheet now on top, so a name such as sheet-title means a different item
  // once a sheet opens or closes. Fetch the item again after such a change instead of keeping the
  // pointer.
  QQuickItem* inTop(const char* name) {
    QObject* top = ui.sheets().top();
    if (top == nullptr) return nullptr;
    return findIn(top->property("contentItem").value<QQuickItem*>(), QString::fromUtf8(name));
  }
  // A missing item and an empty text both give an empty string, so a check that the text is not
  // empty also proves the item is there.
  QString topText(const char* name) {
    QQuickItem* item = inTop(name);
    return item != nullptr ? item->property("text").toString() : QString();
  }
  // Counts a missing item as not shown. isVisible also turns false when a parent is hidden, so
  // hiding a whole section is enough.
  bool topShows(const char* name) {
    QQuickItem* item = inTop(name);
    return item != nullptr && item->isVisible();
  }
  void clickTop(const char* name) {
    QQuickItem* item = inTop(name);
    // A fatal assertion in a helper leaves only the helper, and the test carries on. Tests
    // therefore check the sheet depth after clicks that the next steps depend on.
    ASSERT_NE(item, nullptr) << name;
    ui.click(item);
  }
  void typeValue(const QString& value) {
    // Needs the rule editor on top. The old text is cleared first so that typing replaces it, and
    // the field takes focus because key presses go to the focused item.
    QQuickItem* field = inTop("rule-value");
    field->setProperty("text", QString());
    field->forceActiveFocus();
    ui.type(value);
  }
  const AppLocalizations& en() { return ui.texts().l10n(); }

  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  VantorController controller{engine, &updates, clock};
  UiHarness ui;
  // Declared after the window, controller and ui it is built from, so it is destroyed before them.
  std::unique_ptr<ShellState> shell;
  EngineState current;
  // Row 0 has the type a new rule starts with and row 1 another, so the two cover both forms of
  // the row's value text.
  const QList<UserRule> twoRules{
      ruleOf("r1", "example.com", UserRuleAction::direct, UserRuleType::domainSuffix),
      ruleOf("r2", "google", UserRuleAction::reject, UserRuleType::domainKeyword)};
};

class RulesSheet : public RulesSheetBase {};

TEST_F(RulesSheet, GlobalModeWithOwnRulesShowsTheSegmentTheHintAndTheList) {
  build();
  publish(UserRuleSource::custom, RoutingMode::global, twoRules);
  openRules();
  EXPECT_EQ(topText("sheet-title"), en().rulesTitle());
  EXPECT_TRUE(topShows("rules-source"));
  EXPECT_TRUE(topShows("rules-global-hint"));
  EXPECT_TRUE(topShows("rules-list"));
  EXPECT_EQ(topText("rule-row-0-title"), "example.com");
  // A domain suffix rule shows its action alone; the keyword rule below puts its type in front of
  // the action.
  EXPECT_EQ(topText("rule-row-0-value"), en().ruleDirect());
  EXPECT_EQ(topText("rule-row-1-value"), en().ruleTypeKeyword() + " · " + en().ruleReject());
  EXPECT_FALSE(topShows("rules-system"));
}

TEST_F(RulesSheet, SwitchingTheSourceHidesTheListAndKeepsTheRules) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  EXPECT_FALSE(topShows("rules-global-hint"));
  clickTop("rules-source-option-0");
  // The click is judged by the command it sent. The new source reaches the sheet through the
  // publish that follows.
  EXPECT_EQ(engine.ruleSources, QList<UserRuleSource>{UserRuleSource::system});
  publish(UserRuleSource::system, RoutingMode::rule, twoRules);
  EXPECT_FALSE(topShows("rules-list"));
  EXPECT_TRUE(topShows("rules-system"));
  // Changing the source must not send removals: the user's own rules are only put out of sight.
  EXPECT_TRUE(engine.removedRules.isEmpty());
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  EXPECT_EQ(topText("rule-row-1-title"), "google");
}

TEST_F(RulesSheet, ANewRuleHasNoDeleteAndAnEmptyValueShowsTheTypesHint) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, {});
  openRules();
  clickTop("rule-add");
  // Depth counts the stacked sheets: the list is 1, the editor over it 2, and the type sheet 3.
  ASSERT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(topText("sheet-title"), en().ruleAdd());
  EXPECT_FALSE(topShows("rule-delete"));
  EXPECT_EQ(topText("rule-type-value"), en().ruleTypeDomainSuffix());
  clickTop("rule-save");
  // Kept for comparison with the hint that another type gives for the same empty value.
  const QString websiteHint = topText("rule-value-error");
  EXPECT_FALSE(websiteHint.isEmpty());
  EXPECT_TRUE(engine.upserted.isEmpty());

  clickTop("rule-type");
  ASSERT_EQ(ui.sheets().depth(), 3);
  EXPECT_EQ(topText("sheet-title"), en().ruleType());
  EXPECT_TRUE(topShows("type-processName"));
  EXPECT_TRUE(topShows("type-dstPort"));
  // Each lookup stays inside one type's row, so the pair shows that the tick exists in the current
  // type's row and not in a neighbour's.
  EXPECT_NE(findIn(inTop("type-domainSuffix"), "type-tick"), nullptr);
  EXPECT_EQ(findIn(inTop("type-domain"), "type-tick"), nullptr);
  clickTop("type-ipCidr");
  ASSERT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(topText("rule-type-value"), en().ruleTypeIpCidr());
  // The error is worked out again for the new type without a second save: still present, as the
  // value is still empty, but worded differently.
  EXPECT_FALSE(topText("rule-value-error").isEmpty());
  EXPECT_NE(topText("rule-value-error"), websiteHint);

  typeValue(QStringLiteral("203.0.113.0/24"));
  clickTop("rule-action-option-1");
  clickTop("rule-save");
  ASSERT_EQ(engine.upserted.size(), 1);
  // The empty optional marks a rule that has no id yet; editing an existing rule sends its id in
  // the same place.
  EXPECT_EQ(engine.upserted[0], std::make_tuple(UserRuleAction::direct, QStringLiteral("203.0.113.0/24"),
                                                std::optional<QString>(), UserRuleType::ipCidr));
  EXPECT_EQ(ui.sheets().depth(), 1);
}

TEST_F(RulesSheet, ProgramNamesAreRefusedAsWebsites) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, {});
  openRules();
  clickTop("rule-add");
  // The type is left at domain suffix, and the refusal comes from the editor itself, since nothing
  // reaches the engine.
  typeValue(QStringLiteral("chrome.exe"));
  clickTop("rule-save");
  EXPECT_FALSE(topText("rule-value-error").isEmpty());
  EXPECT_TRUE(engine.upserted.isEmpty());
}

TEST_F(RulesSheet, EditingOnlyTheActionSavesUnderTheSameIdAndDeleteAsksNothing) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  clickTop("rule-row-0");
  EXPECT_EQ(topText("sheet-title"), en().ruleEdit());
  EXPECT_EQ(topText("rule-value"), "example.com");
  clickTop("rule-action-option-2");
  clickTop("rule-save");
  ASSERT_EQ(engine.upserted.size(), 1);
  // The untouched value and type are sent along with the changed action, under the id r1.
  EXPECT_EQ(engine.upserted[0], std::make_tuple(UserRuleAction::reject, QStringLiteral("example.com"),
                                                std::optional<QString>("r1"), UserRuleType::domainSuffix));
  clickTop("rule-row-1");
  EXPECT_TRUE(topShows("rule-delete"));
  clickTop("rule-delete");
  EXPECT_EQ(engine.removedRules, QStringList{"r2"});
  // One click both removes the rule and closes the editor. A confirmation sheet would have left
  // the depth at 3.
  EXPECT_EQ(ui.sheets().depth(), 1);
}

TEST_F(RulesSheet, ASaveErrorStaysOnActionChangesAndClearsOnATypeChange) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  clickTop("rule-add");
  // Armed before the save. The failure carries a Chinese message while the app runs in English, so
  // the check below can tell the sheet's own wording from the engine's text.
  engine.failNextUpsert =
      std::make_exception_ptr(VantorFailure(FailureCode::invalidRuleDomain, QStringLiteral("这个网站已经有一条规则")));
  typeValue(QStringLiteral("example.com"));
  clickTop("rule-save");
  EXPECT_EQ(ui.sheets().depth(), 2);
  const QString shown = topText("rule-save-error");
  EXPECT_FALSE(shown.isEmpty());
  EXPECT_NE(shown, QStringLiteral("这个网站已经有一条规则"));
  clickTop("rule-action-option-1");
  // The action has no part in this failure, so changing it keeps the message; choosing another
  // type clears it but keeps the typed value.
  EXPECT_EQ(topText("rule-save-error"), shown);
  clickTop("rule-type");
  clickTop("type-domain");
  EXPECT_FALSE(topShows("rule-save-error"));
  EXPECT_EQ(topText("rule-value"), "example.com");
}

TEST_F(RulesSheet, TabWalksTheEditorInOrder) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  clickTop("rule-row-0");
  // Starting on the type row makes the value field the first stop. The rule already exists, so the
  // delete button is part of the walk.
  inTop("rule-type")->forceActiveFocus();
  QStringList walked;
  for (int i = 0; i < 6; ++i) {
    ui.key(Qt::Key_Tab);
    QQuickItem* focused = ui.window().activeFocusItem();
    walked << (focused != nullptr ? focused->objectName() : QString());
  }
  EXPECT_EQ(walked, (QStringList{"rule-value", "rule-action-option-0", "rule-action-option-1", "rule-action-option-2",
                                 "rule-save", "rule-delete"}));
}

TEST_F(RulesSheet, EscapeClosesOnlyTheTopSheet) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  clickTop("rule-row-0");
  ASSERT_EQ(ui.sheets().depth(), 2);
  ui.key(Qt::Key_Escape);
  EXPECT_EQ(ui.sheets().depth(), 1);
  ui.key(Qt::Key_Escape);
  EXPECT_EQ(ui.sheets().depth(), 0);
}

// One run of the pixel test: the device pixel ratio and the theme.
struct Look {
  double ratio;
  bool dark;
};

class RulesSheetPixels : public RulesSheetBase, public testing::WithParamInterface<Look> {
 protected:
  // The test parameter is already set when the fixture is constructed, so the window can be
  // created at its ratio.
  RulesSheetPixels() : RulesSheetBase(GetParam().ratio) {}
};

// At a fractional scale, with the list scrolled by a fraction of a pixel and a row
// hovered, every divider in view is one device row of the border colour from the
// card's left edge to its right, and the rows above and under it reach it.
TEST_P(RulesSheetPixels, EachDividerIsOneDeviceRowThatItsRowsMeet) {
  const double ratio = GetParam().ratio;
  build();
  ui.setDark(GetParam().dark);
  QList<UserRule> many;
  for (int i = 0; i < 16; ++i) {
    many << ruleOf(QStringLiteral("r%1").arg(i), QStringLiteral("site%1.example.com").arg(i), UserRuleAction::proxy,
                   UserRuleType::domainSuffix);
  }
  publish(UserRuleSource::custom, RoutingMode::rule, many);
  openRules();
  QQuickItem* scroller = inTop("sheet-scroller");
  ASSERT_NE(scroller, nullptr);
  // Lands between device pixels at each ratio tested: 83.4 is 104.25 at 1.25, 125.1 at 1.5 and
  // 145.95 at 1.75.
  scroller->setProperty("contentY", 83.4);
  ui.settle();
  QQuickItem* hovered = inTop("rule-row-4");
  ASSERT_NE(hovered, nullptr);
  // Points 4 below the row's top edge, so the hover colour lies right against the divider above
  // it.
  QTest::mouseMove(&ui.window(), hovered->mapToScene(QPointF(hovered->width() / 2, 4)).toPoint());
  ui.settle();
  ASSERT_TRUE(hovered->property("hovered").toBool());

  const QImage shot = ui.window().grabWindow().convertToFormat(QImage::Format_RGB32);
  // Proves the grab is in device pixels, 1300 wide at 1.25 for example, since the coordinates
  // below are scaled by the ratio.
  ASSERT_EQ(shot.width(), qRound(1040 * ratio));
  const QColor border = GetParam().dark ? VantorColors::darkSet().border : VantorColors::lightSet().border;
  // The divider is drawn a hair short of opaque.
  auto isBorder = [&border](const QColor& c) {
    return qAbs(c.red() - border.red()) <= 2 && qAbs(c.green() - border.green()) <= 2 &&
           qAbs(c.blue() - border.blue()) <= 2;
  };
  QQuickItem* card = inTop("rules-list");
  ASSERT_NE(card, nullptr);
  const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
  const QRectF view = scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()));
  // First and last device columns wholly inside the card. Edges at 125.4 and 625.4 give 126 and
  // 624, leaving out the partly covered columns.
  const int left = qCeil(cardRect.left() * ratio);
  const int right = qFloor(cardRect.right() * ratio) - 1;
  const int middle = qRound(cardRect.center().x() * ratio);
  // A row's own colour, beside its text.
  auto rowColour = [&](int row) {
    QQuickItem* item = inTop(QStringLiteral("rule-row-%1").arg(row).toUtf8().constData());
    const QPointF at = item->mapToScene(QPointF(6, item->height() / 2)) * ratio;
    return shot.pixelColor(at.toPoint());
  };
  int checked = 0;
  for (int i = 0; i + 1 < 16; ++i) {
    QQuickItem* divider = inTop(QStringLiteral("rule-divider-%1").arg(i).toUtf8().constData());
    ASSERT_NE(divider, nullptr);
    const double y = divider->mapToScene(QPointF(0, divider->height())).y();
    const double underMiddle = y + inTop(QStringLiteral("rule-row-%1").arg(i + 1).toUtf8().constData())->height() / 2;
    // Skips dividers too near the edge of the view, because the rows' colours are sampled from the
    // same picture and must not come from outside the scroller.
    if (y - 20 < view.top() || underMiddle > view.bottom()) continue;
    SCOPED_TRACE(testing::Message() << "divider " << i << " at " << y);
    ++checked;
    // Searches three device rows either side of the divider's lower edge: an edge at 375.75 rounds
    // to 376 and covers 373 to 379. Exactly one may match, so a missing, blended or doubled line
    // fails.
    const int near = qRound(y * ratio);
    QList<int> lines;
    for (int row = near - 3; row <= near + 3; ++row) {
      if (isBorder(shot.pixelColor(middle, row))) lines << row;
    }
    ASSERT_EQ(lines.size(), 1) << "device rows of the border colour near " << near;
    const int line = lines.first();
    for (int x = left; x <= right; ++x) {
      ASSERT_TRUE(isBorder(shot.pixelColor(x, line))) << "at x " << x << ": " << shot.pixelColor(x, line).name().toStdString();
    }
    const QColor above = rowColour(i);
    const QColor below = rowColour(i + 1);
    for (const int x : {left, middle, right}) {
      // Compared exactly, unlike the border: a blended row or a gap between row and divider would
      // differ from the row's own colour.
      EXPECT_EQ(shot.pixelColor(x, line - 1), above) << "above, at x " << x;
      EXPECT_EQ(shot.pixelColor(x, line + 1), below) << "under, at x " << x;
    }
  }
  // Without a minimum the test could pass by skipping every divider.
  EXPECT_GE(checked, 6);
  EXPECT_NE(rowColour(4), rowColour(5));  // the hover shows
}

INSTANTIATE_TEST_SUITE_P(Scales, RulesSheetPixels,
                         testing::Values(Look{1.25, true}, Look{1.5, false}, Look{1.75, true}, Look{1.25, false}));

class RulesSheetNarrow : public RulesSheetBase {
 protected:
  RulesSheetNarrow() : RulesSheetBase(1, {360, 640}) {}

  // The top sheet's segment shares its track equally in a row, or stacks below 76 per
  // option at the text scale; every label keeps its words whole, within its option.
  void expectEqualSharesAndWordsWhole(const char* name, double scale) {
    QQuickItem* segment = inTop(name);
    ASSERT_NE(segment, nullptr) << name;
    const int count = segment->property("count").toInt();
    // A missing count property reads as 0 and would let the loop below pass without checking an
    // option.
    ASSERT_GT(count, 1);
    const double track = segment->width();
    // Three options at scale 1.25 need 285, so a track of 240 stacks them, while two need 190 and
    // stay in a row.
    const bool stacked = track < count * 76 * scale;
    EXPECT_EQ(segment->property("stacked").toBool(), stacked) << name << " " << track;
    // Leaves 3 at each end and 3 between options. Two in a track of 240 get 115.5 each, at x 3 and
    // 121.5; stacked, each gets 234.
    const double share = stacked ? track - 6 : (track - 6 - 3 * (count - 1)) / count;
    for (int i = 0; i < count; ++i) {
      const QString option = QStringLiteral("%1-option-%2").arg(QLatin1String(name)).arg(i);
      QQuickItem* box = inTop(option.toUtf8().constData());
      QQuickItem* label = inTop((option + QStringLiteral("-label")).toUtf8().constData());
      ASSERT_NE(label, nullptr) << option.toStdString();
      SCOPED_TRACE(label->property("text").toString().toStdString());
      EXPECT_DOUBLE_EQ(box->width(), share);
      EXPECT_DOUBLE_EQ(box->x(), stacked ? 3 : 3 + i * (share + 3));
      EXPECT_EQ(test::wordsBroken(label), QStringList());
      EXPECT_LE(label->property("contentWidth").toDouble(), label->width() + 1);
      // A label that wraps onto more lines must make its option grow with it.
      EXPECT_GE(box->height(), label->height());
    }
  }
};

// The rules sheet's choices share their width equally, stacking only below 76 per
// option at the text scale (190 for two at 1.25, the narrowest window giving 240), and
// no label cuts a word in two: in every language, at three text sizes, in the
// narrowest window and a wide one.
TEST_F(RulesSheetNarrow, SegmentsShareTheirWidthEquallyAndKeepEveryWordWholeInEveryLanguage) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, {});
  for (const QSize window : {QSize(360, 640), QSize(1040, 840)}) {
    ui.resize(window);
    for (const AppLanguage language :
         {AppLanguage::simplifiedChinese, AppLanguage::traditionalChinese, AppLanguage::english, AppLanguage::japanese,
          AppLanguage::korean, AppLanguage::german, AppLanguage::spanish, AppLanguage::french,
          AppLanguage::brazilianPortuguese, AppLanguage::russian}) {
      for (const double scale : {1.0, 1.25, 1.5}) {
        SCOPED_TRACE(testing::Message() << window.width() << " " << static_cast<int>(language) << " @" << scale);
        // Language and scale are set before the sheets open, so each round lays them out afresh.
        ui.setLanguage(language);
        ui.setTextScale(scale);
        openRules();
        expectEqualSharesAndWordsWhole("rules-source", scale);
        // The helper derives stacking from the measured track, so a track that had shrunk would
        // still agree with it. This pins the expected result in the narrow window.
        if (window.width() == 360 && scale <= 1.25) {
          EXPECT_FALSE(inTop("rules-source")->property("stacked").toBool());
        }
        clickTop("rule-add");
        ui.settle();
        expectEqualSharesAndWordsWhole("rule-action", scale);
        // One Escape for the editor and one for the list; a sheet left open would sit under the
        // next round's sheets.
        ui.key(Qt::Key_Escape);
        ui.key(Qt::Key_Escape);
        ui.settle();
        ASSERT_EQ(ui.sheets().top(), nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace vantor
