/*
 * Pins the theme's literal values and the rules that choose between them: the two colour sets,
 * blending from one to the other, the colours a theme without a set falls back to, text styles,
 * and the order of font families by language. Expected values are written out here rather than
 * computed from the theme, so a changed colour or size has to be changed in both places.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/qt_printers.h"
#include "theme/vantor_theme.h"

namespace vantor {
namespace {

struct RoleCase {
  const char* role;
  // A pointer to member lets one table row read the same role from both sets.
  QColor VantorColors::*field;
  QRgb dark;
  QRgb light;
};

TEST(VantorColorsTest, BothSetsHexForHex) {
  const RoleCase cases[] = {
      {"background", &VantorColors::background, 0x17181C, 0xF5F5F7},
      {"surface", &VantorColors::surface, 0x252A32, 0xFFFFFF},
      {"text", &VantorColors::text, 0xF3F3F5, 0x202126},
      {"secondaryText", &VantorColors::secondaryText, 0xA8AEBB, 0x69717C},
      {"border", &VantorColors::border, 0x363D48, 0xE8EAEF},
      {"accent", &VantorColors::accent, 0x74B0FF, 0x297BC8},
      {"success", &VantorColors::success, 0x58BD88, 0x2B9A65},
      {"error", &VantorColors::error, 0xFF858B, 0xC8444E},
      {"subtleFill", &VantorColors::subtleFill, 0x343A44, 0xF0F1F5},
      {"sidebar", &VantorColors::sidebar, 0x202329, 0xEEF0F4},
      {"selectedFill", &VantorColors::selectedFill, 0x283A52, 0xEAF3FF},
      {"muted", &VantorColors::muted, 0xA8AEBB, 0x949BA5},
      {"warning", &VantorColors::warning, 0xE9B04D, 0xA86B00},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.role);
    // The table holds plain RRGGBB; or-ing in 0xFF000000 adds the alpha byte, so the comparison
    // also demands an opaque colour.
    EXPECT_EQ((VantorColors::darkSet().*c.field).rgba(), 0xFF000000u | c.dark);
    EXPECT_EQ((VantorColors::lightSet().*c.field).rgba(), 0xFF000000u | c.light);
  }
  EXPECT_TRUE(VantorColors::darkSet().dark);
  EXPECT_FALSE(VantorColors::lightSet().dark);
}

// The flag cannot be blended, so it jumps at 0.5 while the channels move evenly. Halfway, red is
// (245 + 23) / 2 = 134 = 0x86, green (245 + 24) / 2 = 134.5, which becomes 135 = 0x87, and blue
// 137.5 becomes 138 = 0x8A: halves round up.
TEST(VantorColorsTest, LerpSwitchesTheDarkFlagAtOneHalf) {
  const VantorColors& light = VantorColors::lightSet();
  const VantorColors& dark = VantorColors::darkSet();
  EXPECT_FALSE(light.lerp(dark, 0.499).dark);
  EXPECT_TRUE(light.lerp(dark, 0.5).dark);
  // NaN compares false with every number, so the side it lands on depends on how the condition is
  // written: "t < 0.5 keeps mine" yields the target's flag, "t >= 0.5 takes the other" would not.
  EXPECT_TRUE(light.lerp(dark, std::numeric_limits<double>::quiet_NaN()).dark);
  // With no set to blend towards, the result is the starting set, whatever the position.
  EXPECT_EQ(light.lerp(std::nullopt, 0.7), light);
  EXPECT_EQ(light.lerp(dark, 0), light);
  EXPECT_EQ(light.lerp(dark, 1), dark);
  // Per channel: background #F5F5F7 → #17181C halfway.
  EXPECT_EQ(light.lerp(dark, 0.5).background, QColor(0x86, 0x87, 0x8A));
}

TEST(VantorThemeTest, ThemeWithoutTheSetFallsBackByBrightness) {
  // A default-made theme carries no colour set of its own, so only the brightness flag is left to
  // decide.
  VantorTheme foreign;
  foreign.darkBrightness = true;
  EXPECT_EQ(colorsOf(foreign), VantorColors::darkSet());
  foreign.darkBrightness = false;
  EXPECT_EQ(colorsOf(foreign), VantorColors::lightSet());
  EXPECT_EQ(colorsOf(VantorTheme::dark()), VantorColors::darkSet());
}

TEST(VantorThemeTest, SevenTextStyles) {
  const VantorTheme& t = VantorTheme::light();
  EXPECT_EQ(t.headlineMedium, (VantorTextStyle{28, 1.2, 600, -0.5, false}));
  EXPECT_EQ(t.titleLarge, (VantorTextStyle{22, 1.3, 600, 0, false}));
  EXPECT_EQ(t.titleMedium, (VantorTextStyle{16, 1.4, 600, 0, false}));
  EXPECT_EQ(t.bodyLarge, (VantorTextStyle{15, 1.45, 400, 0, false}));
  EXPECT_EQ(t.bodyMedium, (VantorTextStyle{14, 1.45, 400, 0, false}));
  EXPECT_EQ(t.bodySmall, (VantorTextStyle{12, 1.5, 400, 0, true}));
  EXPECT_EQ(t.labelLarge, (VantorTextStyle{14, 1.25, 500, 0, false}));
}

TEST(VantorThemeTest, LabelOnPrimaryAndTooltipsPerLook) {
  EXPECT_EQ(VantorTheme::dark().onPrimary, QColor::fromRgb(0x152234));
  EXPECT_EQ(VantorTheme::light().onPrimary, QColor(Qt::white));
  EXPECT_EQ(VantorTheme::dark().tooltipBackground, QColor::fromRgb(0x444C58));
  EXPECT_EQ(VantorTheme::light().tooltipBackground, VantorColors::lightSet().text);
  EXPECT_EQ(VantorTheme::dark().toastBackground, QColor::fromRgb(0x30353E));
}

TEST(VantorThemeTest, FontListsByLanguage) {
  const QStringList sc{"PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC", "Noto Sans SC"};
  const QStringList latinHere{"Inter", "Noto Sans", "DejaVu Sans"};
  // Chinese puts its own families ahead of the Latin ones. The other CJK languages below put their
  // own list first, then the simplified Chinese one, then Latin, so a glyph lacking in the first
  // families is still looked up in the later ones.
  EXPECT_EQ(themeFontFamilies(AppLanguage::simplifiedChinese), QStringList{"Segoe UI"} + sc + latinHere);
  // Latin-script languages reach an installed Latin family before any CJK one.
  for (AppLanguage latin : {AppLanguage::english, AppLanguage::german, AppLanguage::spanish, AppLanguage::french,
                            AppLanguage::brazilianPortuguese, AppLanguage::russian}) {
    EXPECT_EQ(themeFontFamilies(latin), QStringList{"Segoe UI"} + latinHere + sc);
  }
  EXPECT_EQ(themeFontFamilies(AppLanguage::traditionalChinese),
            QStringList({"Segoe UI", "PingFang TC", "Microsoft JhengHei", "Noto Sans CJK TC", "Noto Sans TC"}) + sc +
                latinHere);
  EXPECT_EQ(themeFontFamilies(AppLanguage::japanese),
            QStringList({"Segoe UI", "Hiragino Sans", "Hiragino Kaku Gothic ProN", "Yu Gothic UI", "Meiryo",
                         "Noto Sans CJK JP", "Noto Sans JP"}) +
                sc + latinHere);
  EXPECT_EQ(themeFontFamilies(AppLanguage::korean),
            QStringList({"Segoe UI", "Apple SD Gothic Neo", "Malgun Gothic", "Noto Sans CJK KR", "Noto Sans KR"}) +
                sc + latinHere);
}

}  // namespace
}  // namespace vantor
