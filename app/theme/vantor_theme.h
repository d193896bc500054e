#pragma once

#include <QColor>
#include <QStringList>

#include <optional>

#include "core/model/app_language.h"
#include "theme/vantor_colors.h"

namespace vantor {

// One text style of the theme: pixel size, line height as a factor of the size,
// weight on the 100–900 scale, letter spacing in pixels, and whether it is drawn in
// the secondary text colour instead of the text colour.
struct VantorTextStyle {
  double size = 14;
  double lineHeight = 1.45;
  int weight = 400;
  double letterSpacing = 0;
  bool secondary = false;

  bool operator==(const VantorTextStyle&) const = default;
};

// A complete look, built from one colour set by one recipe. `colors` is the theme's
// extension: a foreign theme may lack it (see colorsOf).
struct VantorTheme {
  bool darkBrightness = false;
  std::optional<VantorColors> colors;
  QColor onPrimary;
  QStringList fontFamilies;

  VantorTextStyle headlineMedium;
  VantorTextStyle titleLarge;
  VantorTextStyle titleMedium;
  VantorTextStyle bodyLarge;
  VantorTextStyle bodyMedium;
  VantorTextStyle bodySmall;
  VantorTextStyle labelLarge;

  int iconSize = 20;
  int tooltipDelayMs = 450;
  double tooltipRadius = 7;
  QColor tooltipBackground;
  QColor tooltipText;
  double toastRadius = 12;
  QColor toastBackground;
  QColor toastText;
  double fieldRadius = 10;
  double fieldPadding = 14;
  double selectionOpacity = 0.2;

  static VantorTheme fromColors(const VantorColors& colors);
  static const VantorTheme& dark();
  static const VantorTheme& light();

  // This theme with the font list of a language (see themeFontFamilies).
  VantorTheme withLanguage(AppLanguage language) const;
};

// The theme's colour set; for a theme without one, the built-in set of its brightness.
const VantorColors& colorsOf(const VantorTheme& theme);

// The font families of the interface in order of preference: the theme's default list,
// or the language's own list for traditional Chinese, Japanese and Korean; the Latin
// families installed here come before the CJK ones for Latin-script languages.
QStringList themeFontFamilies(AppLanguage language);

}  // namespace vantor
