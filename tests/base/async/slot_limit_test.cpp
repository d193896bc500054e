/*
 * Checks that SlotLimit hands out no more slots than its limit, serves waiters in order, and copes
 * with slots and waiters that outlive it. A slot is a move-only style token taken out of a
 * finished acquire() task; releasing or destroying it lets the next waiter proceed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/async/slot_limit.h"
#include "support/event_loop.h"
#include "support/run_task.h"

using vantor::SlotLimit;
using vantor::test::drainPostedWork;
using vantor::test::TaskWatch;
using vantor::test::watch;

TEST(SlotLimit, AtMostTheLimitHoldASlotAndAFreedSlotGoesToTheFirstWaiter) {
  SlotLimit limit(2);
  std::vector<TaskWatch<SlotLimit::Slot>> turns;
  for (int i = 0; i < 4; ++i) turns.push_back(watch(limit.acquire()));
  drainPostedWork();
  EXPECT_TRUE(turns[0].isDone());
  EXPECT_TRUE(turns[1].isDone());
  EXPECT_FALSE(turns[2].isDone());
  EXPECT_EQ(limit.freeSlots(), 0);
  EXPECT_EQ(limit.waiting(), 2);

  std::optional<SlotLimit::Slot> first = turns[0].take();
  first.reset();  // given back by its destructor
  drainPostedWork();
  EXPECT_TRUE(turns[2].isDone());
  EXPECT_FALSE(turns[3].isDone());
  // Still none free: the returned slot went straight to the third task.
  EXPECT_EQ(limit.freeSlots(), 0);

  SlotLimit::Slot second = turns[1].take();
  second.release();
  second.release();  // a second release gives nothing back twice
  drainPostedWork();
  EXPECT_TRUE(turns[3].isDone());
  turns[2].take().release();
  turns[3].take().release();
  // Had the second release above counted, this would be 3.
  EXPECT_EQ(limit.freeSlots(), 2);
  EXPECT_EQ(limit.waiting(), 0);
}

TEST(SlotLimit, DestroyingTheLimitFailsItsWaitersAndLateReleasesDoNothing) {
  std::optional<SlotLimit> limit(std::in_place, 1);
  TaskWatch<SlotLimit::Slot> holder = watch(limit->acquire());
  TaskWatch<SlotLimit::Slot> waiter = watch(limit->acquire());
  drainPostedWork();
  ASSERT_TRUE(holder.isDone());
  limit.reset();
  drainPostedWork();
  ASSERT_TRUE(waiter.isDone());
  EXPECT_THROW(waiter.rethrowIfFailed(), vantor::Abandoned);
  // This slot outlives its limit, so its release has nothing to return to.
  holder.take().release();
}
