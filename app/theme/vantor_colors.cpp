/*
 * Holds the dark and light colour sets as function-local statics, built on first use and shared by
 * reference, and blends two sets for a transition. Blending works on 8-bit red, green, blue and
 * alpha, one channel at a time, and returns a new set, so the constants stay untouched.
 */
#include "theme/vantor_colors.h"

#include <algorithm>
#include <cmath>

namespace vantor {

namespace {

QColor rgb(QRgb value) { return QColor::fromRgb(value); }

int lerpChannel(int a, int b, double t) {
  // Going from 23 to 245 at t = 0.25 gives 78.5, rounded to 79. The clamp matters when t leaves 0
  // to 1: at 1.2 the result would be 289 and becomes 255.
  return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255);
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

}  // namespace

const VantorColors& VantorColors::darkSet() {
  // The values are positional and must follow the member order of VantorColors; a swapped pair
  // would still compile.
  static const VantorColors set{rgb(0x17181C), rgb(0x252A32), rgb(0xF3F3F5), rgb(0xA8AEBB), rgb(0x363D48),
                                rgb(0x74B0FF), rgb(0x58BD88), rgb(0xFF858B), rgb(0x343A44), rgb(0x202329),
                                rgb(0x283A52), rgb(0xA8AEBB), rgb(0xE9B04D), true};
  return set;
}

const VantorColors& VantorColors::lightSet() {
  static const VantorColors set{rgb(0xF5F5F7), rgb(0xFFFFFF), rgb(0x202126), rgb(0x69717C), rgb(0xE8EAEF),
                                rgb(0x297BC8), rgb(0x2B9A65), rgb(0xC8444E), rgb(0xF0F1F5), rgb(0xEEF0F4),
                                rgb(0xEAF3FF), rgb(0x949BA5), rgb(0xA86B00), false};
  return set;
}

VantorColors VantorColors::lerp(const std::optional<VantorColors>& other, double t) const {
  if (!other) {
    return *this;
  }
  // Rounding a NaN has no defined result, so this must come before the channel arithmetic.
  if (std::isnan(t)) {
    return *other;
  }
  VantorColors out;
  out.background = lerpColor(background, other->background, t);
  out.surface = lerpColor(surface, other->surface, t);
  out.text = lerpColor(text, other->text, t);
  out.secondaryText = lerpColor(secondaryText, other->secondaryText, t);
  out.border = lerpColor(border, other->border, t);
  out.accent = lerpColor(accent, other->accent, t);
  out.success = lerpColor(success, other->success, t);
  out.error = lerpColor(error, other->error, t);
  out.subtleFill = lerpColor(subtleFill, other->subtleFill, t);
  out.sidebar = lerpColor(sidebar, other->sidebar, t);
  out.selectedFill = lerpColor(selectedFill, other->selectedFill, t);
  out.muted = lerpColor(muted, other->muted, t);
  out.warning = lerpColor(warning, other->warning, t);
  out.dark = t >= 0.5 ? other->dark : dark;
  return out;
}

}  // namespace vantor
