/*
 * Builds the two complete looks from their colour sets through one recipe, and orders the font
 * families for each language. The dark and light themes are made once and shared; a language
 * variant is a copy with another font list. Code that needs a theme's colours goes through
 * colorsOf, which copes with a theme that carries none.
 */
#include "theme/vantor_theme.h"

namespace vantor {

VantorTheme VantorTheme::fromColors(const VantorColors& colors) {
  VantorTheme theme;
  theme.darkBrightness = colors.dark;
  theme.colors = colors;
  theme.onPrimary = colors.dark ? QColor::fromRgb(0x152234) : QColor(Qt::white);
  theme.fontFamilies = themeFontFamilies(AppLanguage::simplifiedChinese);
  // Fields are size, line height factor, weight, letter spacing and the secondary flag. Here a
  // line is 28 × 1.2 = 33.6 pixels high before text scaling.
  theme.headlineMedium = {28, 1.2, 600, -0.5, false};
  theme.titleLarge = {22, 1.3, 600, 0, false};
  theme.titleMedium = {16, 1.4, 600, 0, false};
  theme.bodyLarge = {15, 1.45, 400, 0, false};
  theme.bodyMedium = {14, 1.45, 400, 0, false};
  theme.bodySmall = {12, 1.5, 400, 0, true};
  theme.labelLarge = {14, 1.25, 500, 0, false};
  // The light look reuses its dark text colour as the background, which keeps the white tooltip
  // text readable. In the dark look the text colour is nearly white, so a separate grey is needed.
  theme.tooltipBackground = colors.dark ? QColor::fromRgb(0x444C58) : colors.text;
  theme.tooltipText = Qt::white;
  theme.toastBackground = colors.dark ? QColor::fromRgb(0x30353E) : colors.text;
  theme.toastText = Qt::white;
  return theme;
}

const VantorTheme& VantorTheme::dark() {
  static const VantorTheme theme = fromColors(VantorColors::darkSet());
  return theme;
}

const VantorTheme& VantorTheme::light() {
  static const VantorTheme theme = fromColors(VantorColors::lightSet());
  return theme;
}

VantorTheme VantorTheme::withLanguage(AppLanguage language) const {
  // Works on a copy because the source may be one of the shared static themes.
  VantorTheme out = *this;
  out.fontFamilies = themeFontFamilies(language);
  return out;
}

const VantorColors& colorsOf(const VantorTheme& theme) {
  // The returned reference points into the theme itself here, so it must not outlive that theme.
  if (theme.colors) {
    return *theme.colors;
  }
  return theme.darkBrightness ? VantorColors::darkSet() : VantorColors::lightSet();
}

QStringList themeFontFamilies(AppLanguage language) {
  // "Segoe UI" stays first for systems that have it; elsewhere the installed Latin
  // family must come before any CJK family, whose Latin glyphs (full-width quotes and
  // apostrophes among them) would otherwise draw Latin text.
  static const QStringList simplified{"PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC", "Noto Sans SC"};
  const QStringList latin{"Segoe UI"};
  const QStringList latinHere{"Inter", "Noto Sans", "DejaVu Sans"};
  switch (language) {
    case AppLanguage::traditionalChinese:
      // The language's own families precede the simplified ones, so characters shared between the
      // scripts take the regional glyph shapes where such a font is installed.
      return latin + QStringList{"PingFang TC", "Microsoft JhengHei", "Noto Sans CJK TC", "Noto Sans TC"} +
             simplified + latinHere;
    case AppLanguage::japanese:
      return latin +
             QStringList{"Hiragino Sans", "Hiragino Kaku Gothic ProN", "Yu Gothic UI", "Meiryo",
                         "Noto Sans CJK JP", "Noto Sans JP"} +
             simplified + latinHere;
    case AppLanguage::korean:
      return latin + QStringList{"Apple SD Gothic Neo", "Malgun Gothic", "Noto Sans CJK KR", "Noto Sans KR"} +
             simplified + latinHere;
    case AppLanguage::system:
    case AppLanguage::simplifiedChinese:
      return latin + simplified + latinHere;
    default:
      return latin + latinHere + simplified;
  }
}

}  // namespace vantor
