/*
 * Checks a counter that climbs to a target one step per event loop turn and never falls. The floor
 * sets where it starts at once, and the remaining steps need the event loop to run.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ui/turn_counter.h"
#include "support/event_loop.h"
#include "support/qt_printers.h"

namespace vantor {
namespace {

TEST(TurnCounter, StartsAtItsFloorAndStepsOnePerTurnUpToItsTarget) {
  TurnCounter counter;
  counter.setTarget(5);
  counter.setFloor(2);
  EXPECT_EQ(counter.value(), 2);
  QList<int> seen;
  QObject::connect(&counter, &TurnCounter::changed, [&] { seen << counter.value(); });
  ASSERT_TRUE(test::spinUntil([&] { return counter.value() == 5; }));
  EXPECT_EQ(seen, (QList<int>{3, 4, 5}));

  counter.setTarget(9);
  QCoreApplication::processEvents();
  // One round of events may take it from 5 to 6 at most.
  EXPECT_LE(counter.value(), 6);
  ASSERT_TRUE(test::spinUntil([&] { return counter.value() == 9; }));
  // Runs leftover work to show that it does not step past the target.
  test::drainPostedWork();
  EXPECT_EQ(counter.value(), 9);
}

TEST(TurnCounter, NeverGoesDown) {
  TurnCounter counter;
  counter.setTarget(3);
  // A floor above the target wins: 12 against 3.
  counter.setFloor(12);
  EXPECT_EQ(counter.value(), 12);
  counter.setFloor(1);
  counter.setTarget(0);
  test::drainPostedWork();
  EXPECT_EQ(counter.value(), 12);
}

}  // namespace
}  // namespace vantor
