/*
 * Checks Deadline against a fake clock, so that pausing, expiry and withdrawal are exact to the
 * millisecond and need no real waiting.
 */
#include <gtest/gtest.h>

#include <memory>

#include "base/async/deadline.h"
#include "support/fake_clock.h"

using namespace std::chrono_literals;
using vantor::Deadline;
using vantor::test::FakeClock;

TEST(Deadline, PausedTimeDoesNotCountAndItFiresOnceAtTheLimit) {
  FakeClock clock;
  int fired = 0;
  Deadline deadline(clock, 10s, [&] { ++fired; });
  clock.advance(4s);
  deadline.pause();
  EXPECT_EQ(deadline.remaining(), 6s);
  clock.advance(60s);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(deadline.remaining(), 6s);
  deadline.pause();  // a second pause changes nothing
  deadline.resume();
  // 4 s ran before the pause and the 60 s within it do not count, so this brings the total to
  // 9.999 s of 10 s.
  clock.advance(5999ms);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(deadline.remaining(), 1ms);
  clock.advance(1ms);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(deadline.hasExpired());
  EXPECT_EQ(deadline.remaining(), 0s);
  deadline.resume();
  clock.advance(20s);
  EXPECT_EQ(fired, 1);
}

TEST(Deadline, CancelOrDestroyWithdrawsItAndTheCallbackMayDestroyIt) {
  FakeClock clock;
  int fired = 0;
  Deadline cancelled(clock, 1s, [&] { ++fired; });
  cancelled.cancel();
  // Resuming after a cancel must not arm it again.
  cancelled.resume();
  {
    Deadline dropped(clock, 1s, [&] { ++fired; });
  }
  auto owned = std::make_unique<Deadline>(clock, 2s, [&] {});
  // The assignment destroys the first deadline while it is still armed; the new one then destroys
  // itself from its own callback.
  owned = std::make_unique<Deadline>(clock, 2s, [&] {
    ++fired;
    owned.reset();
  });
  clock.advance(5s);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}
