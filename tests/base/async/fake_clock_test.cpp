/*
 * Pins down the rules other tests lean on when they use FakeClock: time moves only through
 * advance(), which stops at each due timer in turn, so a callback sees its own deadline as the
 * elapsed time and not the end of the advance. Work posted to the loop by one timer runs before
 * the next fires.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/async/completer.h"
#include "base/async/loop.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

using namespace std::chrono_literals;
using vantor::test::FakeClock;

TEST(FakeClock, DeadlineFiresAtExactlyItsTime) {
  FakeClock clock;
  bool fired = false;
  auto deadline = clock.singleShot(60s, [&] { fired = true; });
  // One microsecond short of the 60 s deadline.
  clock.advance(59'999'999us);
  EXPECT_FALSE(fired);
  EXPECT_TRUE(deadline->isActive());
  clock.advance(1us);
  EXPECT_TRUE(fired);
  EXPECT_FALSE(deadline->isActive());
  EXPECT_EQ(clock.elapsed(), 60s);
}

TEST(FakeClock, DueTimersFireInDeadlineOrderWithinOneAdvance) {
  FakeClock clock;
  std::vector<std::pair<int, std::chrono::microseconds>> fired;
  auto t25 = clock.singleShot(25s, [&] { fired.push_back({25, clock.elapsed()}); });
  auto t10 = clock.singleShot(10s, [&] { fired.push_back({10, clock.elapsed()}); });
  auto t20 = clock.singleShot(20s, [&] { fired.push_back({20, clock.elapsed()}); });
  // The tag 21 tells it from t20: timers with equal deadlines fire in the order they were armed.
  auto t20b = clock.singleShot(20s, [&] { fired.push_back({21, clock.elapsed()}); });  // armed later, same deadline
  clock.advance(30s);
  const std::vector<std::pair<int, std::chrono::microseconds>> expected{{10, 10s}, {20, 20s}, {21, 20s}, {25, 25s}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.elapsed(), 30s);
}

TEST(FakeClock, PostedWorkRunsBetweenTimers) {
  FakeClock clock;
  std::vector<std::string> log;
  auto a = clock.singleShot(1s, [&] {
    log.push_back("a");
    vantor::postToLoop([&] { log.push_back("posted by a"); });
  });
  auto b = clock.singleShot(2s, [&] { log.push_back("b"); });
  clock.advance(5s);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "posted by a", "b"}));
}

TEST(FakeClock, PeriodicTimerAndTimerArmedFromACallback) {
  FakeClock clock;
  int ticks = 0;
  vantor::TimerHandle later;
  auto tick = clock.periodic(1s, [&] {
    // Armed at 2 s, so due at 2.5 s, inside the same advance. The count goes 1, 2, 102, 103, and
    // equals 2 only once, so nothing is armed again.
    if (++ticks == 2) later = clock.singleShot(500ms, [&] { ticks += 100; });
  });
  clock.advance(3s);
  EXPECT_EQ(ticks, 103);  // 1 s, 2 s, the nested one at 2.5 s, 3 s
  // Dropping the handle stops a periodic timer.
  tick.reset();
  clock.advance(10s);
  EXPECT_EQ(ticks, 103);
}

TEST(FakeClock, TimerCanDestroyItsOwnHandle) {
  FakeClock clock;
  int fired = 0;
  vantor::TimerHandle self;
  self = clock.periodic(1s, [&] {
    ++fired;
    // The handle is reset while its own callback runs; of the five ticks due in the advance only
    // the first happens.
    self.reset();
  });
  clock.advance(5s);
  EXPECT_EQ(fired, 1);
}

TEST(FakeClock, JumpWallMovesOnlyTheWallClock) {
  // The argument is the starting wall time in milliseconds, so 1500 ms later it reads 1'001'500.
  FakeClock clock(1'000'000);
  clock.advance(1500ms);
  EXPECT_EQ(clock.wallMs(), 1'001'500);
  clock.jumpWall(-3600s);
  EXPECT_EQ(clock.wallMs(), 1'001'500 - 3'600'000);
  EXPECT_EQ(clock.elapsed(), 1500ms);
}

TEST(FakeClock, SleepCompletesAfterVirtualDelay) {
  FakeClock clock;
  auto w = vantor::test::watch(clock.sleep(60s));
  clock.advance(59s);
  EXPECT_FALSE(w.isDone());
  clock.advance(1s);
  EXPECT_TRUE(w.isDone());
}
