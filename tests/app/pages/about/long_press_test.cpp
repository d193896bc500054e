/*
 * Drives a press gesture on a fake clock, so long holds pass at once, and counts the taps and long
 * presses that its two callbacks report. The last test checks when an update prompt may open from
 * the version line.
 */
#include <gtest/gtest.h>

#include "pages/about/long_press.h"
#include "pages/about/update_texts.h"
#include "support/fake_clock.h"

namespace vantor {
namespace {

using std::chrono::milliseconds;

class LongPressTest : public ::testing::Test {
 protected:
  test::FakeClock m_clock;
  int m_taps = 0;
  int m_longPresses = 0;
  // Takes the clock, and its callbacks write the counters, so it stays declared after all three.
  LongPress m_gesture{m_clock, [this] { ++m_taps; }, [this] { ++m_longPresses; }};
};

TEST_F(LongPressTest, ReleaseBeforeTheHoldIsATap) {
  m_gesture.press();
  // One millisecond short of the 800 at which the next test sees the long press.
  m_clock.advance(milliseconds(799));
  EXPECT_EQ(m_longPresses, 0);
  m_gesture.release();
  EXPECT_EQ(m_taps, 1);
  m_clock.advance(milliseconds(5000));
  EXPECT_EQ(m_longPresses, 0);
}

TEST_F(LongPressTest, HoldRunsTheLongPressOnceAndNoTap) {
  m_gesture.press();
  m_clock.advance(milliseconds(800));
  EXPECT_EQ(m_longPresses, 1);
  EXPECT_FALSE(m_gesture.held());
  m_gesture.release();
  EXPECT_EQ(m_taps, 0);
  EXPECT_EQ(m_longPresses, 1);
}

TEST_F(LongPressTest, CancelledPressDoesNothing) {
  m_gesture.press();
  m_gesture.cancel();
  m_clock.advance(milliseconds(1000));
  m_gesture.release();
  EXPECT_EQ(m_taps + m_longPresses, 0);
}

// A pending prompt is not enough: the first flag must be true and the second false.
TEST(VersionLinePrompt, OpensOnlyAfterTheLinesOwnCheck) {
  UpdateState prompted;
  prompted.prompt = UpdatePrompt::available;
  EXPECT_TRUE(versionLineOpensOnPrompt(true, false, prompted));
  EXPECT_FALSE(versionLineOpensOnPrompt(false, false, prompted));
  EXPECT_FALSE(versionLineOpensOnPrompt(true, true, prompted));
  EXPECT_FALSE(versionLineOpensOnPrompt(true, false, UpdateState{}));
}

}  // namespace
}  // namespace vantor
