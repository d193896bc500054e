/*
 * Maps a palette onto the parts of switches, text fields, segments and buttons, and measures the
 * contrast between two colours. The mapping keeps no link to the palette, so a changed palette
 * needs a new call.
 */
#include "theme/control_colors.h"

#include <algorithm>
#include <cmath>

namespace vantor {

namespace {

// Undoes the sRGB transfer curve, since luminance weights apply to linear light: 0.5 becomes about
// 0.21. Near black the curve is a straight line.
double linearChannel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double relativeLuminance(const QColor& c) {
  return 0.2126 * linearChannel(c.redF()) + 0.7152 * linearChannel(c.greenF()) + 0.0722 * linearChannel(c.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  // Taking the larger luminance on top makes argument order irrelevant. The 0.05 keeps the divisor
  // above zero for black: white on black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

VantorControlColors VantorControlColors::of(const VantorColors& colors) {
  VantorControlColors c;
  c.switchOffTrack = colors.subtleFill;
  c.switchOffOutline = colors.secondaryText;
  c.switchOffThumb = colors.secondaryText;
  c.switchOnTrack = colors.success;
  // White on the dark look's light green measures only about 2.3:1.
  c.switchOnThumb = colors.dark ? QColor::fromRgb(0x152234) : QColor(Qt::white);
  c.fieldFill = colors.surface;
  // The border colour is a divider's; around a field it would vanish (about 1.2:1).
  c.fieldOutline = colors.secondaryText;
  c.fieldFocusOutline = colors.accent;
  c.fieldErrorOutline = colors.error;
  c.segmentTrack = colors.subtleFill;
  c.segmentChip = colors.dark ? QColor::fromRgb(0x454D59) : colors.surface;
  c.segmentSelectedLabel = colors.text;
  c.segmentIdleLabel = colors.secondaryText;
  c.buttonFill = colors.subtleFill;
  c.buttonLabel = colors.accent;
  c.primaryFill = colors.accent;
  c.primaryLabel = colors.dark ? QColor::fromRgb(0x152234) : QColor(Qt::white);
  c.focusRing = colors.accent;
  return c;
}

}  // namespace vantor
