#pragma once

#include <QColor>

#include "theme/vantor_colors.h"

namespace vantor {

// The colours that show a control and its state, derived from one colour set. Every
// edge a user must see to find a control or read its state measures at least 3:1
// against what lies behind it, in both looks.
struct VantorControlColors {
  // Switch: the off track keeps the subtle fill inside an outline and carries a
  // thumb in the outline's colour; the on track is the success colour with a thumb
  // that stands out from it.
  QColor switchOffTrack;
  QColor switchOffOutline;
  QColor switchOffThumb;
  QColor switchOnTrack;
  QColor switchOnThumb;
  // Text fields: the fill, the outline at rest, focused and in error.
  QColor fieldFill;
  QColor fieldOutline;
  QColor fieldFocusOutline;
  QColor fieldErrorOutline;
  // Segment: the track, the selected chip and the labels on them.
  QColor segmentTrack;
  QColor segmentChip;
  QColor segmentSelectedLabel;
  QColor segmentIdleLabel;
  // Buttons: the tinted button's label on its fill, the primary button's fill.
  QColor buttonFill;
  QColor buttonLabel;
  QColor primaryFill;
  QColor primaryLabel;
  // Keyboard focus ring of every control.
  QColor focusRing;

  static VantorControlColors of(const VantorColors& colors);
};

// WCAG 2.x contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

}  // namespace vantor
