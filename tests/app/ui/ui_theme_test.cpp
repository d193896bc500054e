/*
 * Checks the theme's colours, motion, text styles and fonts, and the texts that follow the
 * language. Tests build their own UiHarness, so a look, scale or language set in one harness is
 * not carried over to another by it. Most of them change a setting through the harness and read
 * the theme back at once; the last two load a small QML scene and read properties of its named
 * items, which also covers the bindings from QML to Theme and Texts.
 */
#include <QFontInfo>

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"
#include "l10n/generated/app_localizations.h"
#include "theme/ui_theme.h"
#include "ui/generated/vantor_texts.h"

namespace vantor {
namespace {

using test::UiHarness;

TEST(UiThemeTest, ChangeOfLookAnimatesOverTwoHundredMs) {
  UiHarness ui;
  UiTheme& theme = ui.theme();
  ASSERT_EQ(theme.colors(), VantorColors::lightSet());
  theme.setAppearance(Appearance::dark);
  EXPECT_EQ(theme.transition().state(), QAbstractAnimation::Running);
  EXPECT_EQ(theme.transition().duration(), 200);
  // Seeking moves the 200 ms transition by hand, so no real time has to pass. At 100 ms the blend
  // is 100 / 200 = 0.5; with an easing curve this check holds only if the curve passes through its
  // own middle at half time.
  theme.seekTransition(100);
  EXPECT_EQ(theme.colors(), VantorColors::lightSet().lerp(VantorColors::darkSet(), 0.5));
  theme.seekTransition(200);
  EXPECT_EQ(theme.colors(), VantorColors::darkSet());
}

TEST(UiThemeTest, ReducedMotionChangesAtOnce) {
  UiHarness ui;
  ui.system().setReducedMotion(true);
  ui.theme().setAppearance(Appearance::dark);
  // Nothing is sought here: the dark set must be in place when setAppearance() returns, and a
  // duration asked for through motion(), 160 here, becomes 0.
  EXPECT_NE(ui.theme().transition().state(), QAbstractAnimation::Running);
  EXPECT_EQ(ui.theme().colors(), VantorColors::darkSet());
  EXPECT_EQ(ui.theme().motion(160), 0);
}

TEST(UiThemeTest, SystemModeFollowsTheDesktopWhileRunning) {
  UiHarness ui;
  ui.system().setReducedMotion(true);
  ui.theme().setAppearance(Appearance::system);
  EXPECT_FALSE(ui.theme().dark());
  // The preference flips after system mode was chosen, so a value read once in setAppearance()
  // would fail the next check. Light, chosen last, wins although the desktop still prefers dark.
  ui.system().setPrefersDark(true);
  EXPECT_TRUE(ui.theme().dark());
  ui.theme().setAppearance(Appearance::light);
  EXPECT_FALSE(ui.theme().dark());
}

TEST(UiThemeTest, ButtonColours) {
  UiHarness ui;
  UiTheme& t = ui.theme();
  // With the first argument false the second makes no difference: both passes expect the same
  // label and fill.
  for (bool primary : {false, true}) {
    EXPECT_EQ(t.buttonLabel(false, primary, false), t.secondaryText());
    EXPECT_EQ(t.buttonFill(false, primary, false), t.subtleFill());
  }
  EXPECT_EQ(t.buttonLabel(true, true, false), QColor(Qt::white));
  EXPECT_EQ(t.buttonFill(true, true, true), VantorColors::lightSet().error);
  EXPECT_EQ(t.buttonLabel(true, false, false), VantorColors::lightSet().accent);
  ui.setDark(true);
  // In the dark look the label on the accent fill is itself dark, and turns white only with the
  // third argument set. fromRgb() ignores alpha bits, so the value is compared as an opaque
  // colour.
  EXPECT_EQ(t.buttonLabel(true, true, false), QColor::fromRgb(0x152234));
  EXPECT_EQ(t.buttonLabel(true, true, true), QColor(Qt::white));
  EXPECT_EQ(t.buttonFill(true, true, false), VantorColors::darkSet().accent);
}

TEST(UiThemeTest, TextStylesScaleWithTheTextScale) {
  UiHarness ui;
  EXPECT_EQ(ui.theme().bodyMedium().font.pixelSize(), 14);
  EXPECT_DOUBLE_EQ(ui.theme().bodyMedium().lineHeight, 14 * 1.45);
  EXPECT_EQ(ui.theme().bodySmall().color, VantorColors::lightSet().secondaryText);
  // The scale multiplies the pixel size: 14 * 1.5 = 21. The product is whole, so this test fixes
  // no rounding rule for sizes that are not.
  ui.setTextScale(1.5);
  EXPECT_EQ(ui.theme().bodyMedium().font.pixelSize(), 21);
  EXPECT_EQ(ui.theme().headlineMedium().font.weight(), QFont::DemiBold);
}

TEST(UiThemeTest, TextItemsResolveTheCjkFamilyOfTheLanguage) {
  struct Case {
    AppLanguage language;
    const char* family;
  };
  for (const Case& c : {Case{AppLanguage::simplifiedChinese, "Noto Sans CJK SC"},
                        Case{AppLanguage::japanese, "Noto Sans CJK JP"},
                        Case{AppLanguage::traditionalChinese, "Noto Sans CJK TC"},
                        Case{AppLanguage::korean, "Noto Sans CJK KR"}}) {
    UiHarness ui;
    ui.setLanguage(c.language);
    ASSERT_NE(ui.loadScene(R"(
      import QtQuick
      import Vantor.Ui
      Item { Text { objectName: "probe"; text: Texts.navHome; font: Theme.bodyMedium.font } }
    )"),
              nullptr);
    // QFontInfo reports the family that was really matched, not the one asked for, so the test
    // needs these families to be available to the process.
    const QFont font = ui.property("probe", "font").value<QFont>();
    EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(c.family));
  }
}

// A text with values follows the language too: its call passes `Texts.revision`, which
// the binding reads; a call without it is refused rather than left behind.
TEST(UiThemeTest, TextsFollowTheLanguageWithOneSignal) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
      import QtQuick
      import Vantor.Ui
      Item {
          Text { objectName: "probe"; text: Texts.navSettings }
          Text { objectName: "counted"; text: Texts.serverCount(2, Texts.revision) }
          Text { objectName: "core"; text: Texts.coreText("当前订阅已失效，请向服务商获取新的订阅。", Texts.revision) }
          function uncounted() { return Texts.serverCount(2) }
      }
    )"),
            nullptr);
  EXPECT_EQ(ui.property("probe", "text").toString(), QStringLiteral("设置"));
  EXPECT_EQ(ui.property("counted", "text").toString(), ui.texts().l10n().serverCount(2));
  int notices = 0;
  QObject::connect(&ui.texts(), &VantorTexts::changed, [&] { ++notices; });
  // Both the counter and the starting revision are taken after the scene has loaded, so only the
  // language changes below count towards them.
  const int revision = ui.texts().revision();
  ui.setLanguage(AppLanguage::english);
  EXPECT_EQ(ui.property("probe", "text").toString(), QStringLiteral("Settings"));
  EXPECT_EQ(ui.property("counted", "text").toString(), QStringLiteral("2 servers"));
  // The argument of coreText() is still the Chinese sentence; the binding runs again only because
  // the revision it reads has changed.
  EXPECT_EQ(ui.property("core", "text").toString(),
            QStringLiteral("This subscription is no longer valid. Get a new one from your provider."));
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(ui.texts().revision(), revision + 1);
  ui.setLanguage(AppLanguage::english);
  EXPECT_EQ(ui.texts().revision(), revision + 1) << "the same catalogue again changes nothing";
  QVariant refused;
  QMetaObject::invokeMethod(ui.root(), "uncounted", Q_RETURN_ARG(QVariant, refused));
  EXPECT_NE(refused.toString(), ui.texts().l10n().serverCount(2));
}

}  // namespace
}  // namespace vantor
