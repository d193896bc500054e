/*
 * Checks the window layout rules at their edges: the lasting sidebar, what counts as a tablet, the
 * padding and the greatest content width. Each case builds a LayoutProfile from a platform and a
 * size and reads its answers.
 */
#include <gtest/gtest.h>

#include "ui/layout_profile.h"

namespace vantor {
namespace {

TEST(LayoutProfileTest, SidebarAndSidePaddingByWidth) {
  struct Case {
    double width;
    bool sidebar;
    double side;
  };
  // At 680 the sidebar appears and the side padding grows from 18 to 24; at 900 only the padding
  // changes, to 38.
  for (const Case& c : {Case{360, false, 18}, Case{679, false, 18}, Case{680, true, 24}, Case{899, true, 24},
                        Case{900, true, 38}, Case{1040, true, 38}}) {
    SCOPED_TRACE(c.width);
    const LayoutProfile p(VantorPlatform::windows, c.width, 840);
    EXPECT_TRUE(p.desktop());
    EXPECT_FALSE(p.tablet());
    EXPECT_EQ(p.persistentSidebar(), c.sidebar);
    EXPECT_EQ(p.contentPadding(), QMarginsF(c.side, 28, c.side, 32));
  }
}

TEST(LayoutProfileTest, TabletNeedsSixHundredBothWays) {
  // One pixel short in height is enough to miss. The platform counts too: a large macOS window is
  // no tablet.
  EXPECT_FALSE(LayoutProfile(VantorPlatform::android, 600, 599).tablet());
  EXPECT_TRUE(LayoutProfile(VantorPlatform::android, 600, 600).tablet());
  EXPECT_FALSE(LayoutProfile(VantorPlatform::macos, 1000, 1000).tablet());
  EXPECT_FALSE(LayoutProfile(VantorPlatform::ios, 1000, 1000).persistentSidebar());
  EXPECT_EQ(LayoutProfile(VantorPlatform::ios, 700, 700).contentPadding(), QMarginsF(28, 22, 28, 24));
  EXPECT_EQ(LayoutProfile(VantorPlatform::android, 400, 800).contentPadding(), QMarginsF(20, 22, 20, 24));
}

TEST(LayoutProfileTest, MaxContentWidthTable) {
  struct Case {
    VantorPlatform platform;
    double width;
    double height;
    double max;
  };
  // The desktop cases get 760 whatever their size. Android gets 1080 at 900x600, but one pixel
  // less in width, or a height equal to the width, gives 680. iOS stays at 680 in both cases.
  for (const Case& c : {Case{VantorPlatform::windows, 400, 400, 760}, Case{VantorPlatform::macos, 1400, 900, 760},
                        Case{VantorPlatform::android, 900, 600, 1080}, Case{VantorPlatform::android, 900, 900, 680},
                        Case{VantorPlatform::android, 899, 600, 680}, Case{VantorPlatform::ios, 400, 800, 680},
                        Case{VantorPlatform::ios, 1000, 700, 680}, Case{VantorPlatform::android, 400, 800, 620}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.platform) << " " << c.width << "x" << c.height);
    EXPECT_EQ(LayoutProfile(c.platform, c.width, c.height).maxContentWidth(), c.max);
  }
}

TEST(LayoutProfileTest, ResolvesAsAWindowsDesktop) {
  // Only the size is passed in, so the platform has to come from resolve itself.
  EXPECT_EQ(LayoutProfile::resolve(679, 840), LayoutProfile(VantorPlatform::windows, 679, 840));
}

}  // namespace
}  // namespace vantor
