/*
 * Measures control colours against the colours they lie on, in the light and the dark set. A
 * helper derives the control colours from one palette and lays them out as a flat table; the first
 * test walks set, row and background in nested loops and wants a ratio of 3.0 or more. The second
 * test pins the ratio function with known pairs, which tells a wrong formula apart from a badly
 * chosen colour.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/qt_printers.h"
#include "theme/control_colors.h"

namespace vantor {
namespace {

// What a user must see to find a control and read its state, against each colour
// it may lie on: WCAG's non-text contrast of 3:1.
struct EdgeCase {
  const char* what;
  QColor edge;
  std::vector<QColor> behind;
};

std::vector<EdgeCase> edgesOf(const VantorColors& p) {
  const VantorControlColors c = VantorControlColors::of(p);
  const std::vector<QColor> pages{p.background, p.surface};
  return {
      {"switch off: outline", c.switchOffOutline, pages},
      {"switch off: thumb", c.switchOffThumb, {c.switchOffTrack}},
      {"switch on: track", c.switchOnTrack, pages},
      {"switch on: thumb", c.switchOnThumb, {c.switchOnTrack}},
      {"field: outline", c.fieldOutline, {c.fieldFill, p.background, p.surface}},
      {"field focused: outline", c.fieldFocusOutline, {c.fieldFill, p.background, p.surface}},
      {"field in error: outline", c.fieldErrorOutline, {c.fieldFill, p.background, p.surface}},
      {"field: hint", p.secondaryText, {c.fieldFill}},
      {"segment: selected label", c.segmentSelectedLabel, {c.segmentChip}},
      {"segment: idle label", c.segmentIdleLabel, {c.segmentTrack}},
      {"button: label", c.buttonLabel, {c.buttonFill}},
      {"primary button: fill", c.primaryFill, pages},
      {"primary button: label", c.primaryLabel, {c.primaryFill}},
      {"focus ring", c.focusRing, {p.background, p.surface, p.subtleFill}},
      {"chip: latency text", p.secondaryText, pages},
  };
}

TEST(ControlContrastTest, EveryControlStateStandsOutInBothLooks) {
  for (const VantorColors* set : {&VantorColors::lightSet(), &VantorColors::darkSet()}) {
    for (const EdgeCase& e : edgesOf(*set)) {
      for (const QColor& behind : e.behind) {
        // The same check runs for many combinations, so the trace carries look, row and
        // background; without it a failure would show two numbers and one colour.
        SCOPED_TRACE(std::string(set->dark ? "dark " : "light ") + e.what + " on " + behind.name().toStdString());
        EXPECT_GE(contrastRatio(e.edge, behind), 3.0) << e.edge.name().toStdString();
      }
    }
  }
}

TEST(ControlContrastTest, RatioFollowsTheWcagFormula) {
  // Black has luminance 0 and white 1, so the ratio is (1 + 0.05) / (0 + 0.05) = 21.
  EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
  EXPECT_DOUBLE_EQ(contrastRatio(Qt::white, Qt::white), 1.0);
  EXPECT_NEAR(contrastRatio(QColor(0x767676), Qt::white), 4.54, 0.01);
  // The off switch as it was: white thumb on the subtle fill, on the light page.
  EXPECT_LT(contrastRatio(VantorColors::lightSet().subtleFill, VantorColors::lightSet().background), 1.1);
}

}  // namespace
}  // namespace vantor
