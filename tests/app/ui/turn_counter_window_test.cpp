#include <QQuickWindow>

#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "ui/turn_counter.h"

namespace vantor {
namespace {

// Each step waits for a frame drawn since the step before it.
TEST(TurnCounterInAWindow, EachStepWaitsForAFrame) {
  QQuickWindow window;
  window.resize(100, 100);
  window.show();
  ASSERT_TRUE(test::spinUntil([&] { return window.isExposed(); }));
  int frames = 0;
  QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
  TurnCounter counter;
  counter.setFrames(&window);
  QList<int> framesAtSteps;
  QObject::connect(&counter, &TurnCounter::changed, [&] { framesAtSteps << frames; });
  counter.setTarget(3);
  framesAtSteps.clear();  // the target's own change
  ASSERT_TRUE(test::spinUntil([&] { return counter.value() == 3; }));
  ASSERT_EQ(framesAtSteps.size(), 3);
  EXPECT_GE(framesAtSteps[0], 1);
  EXPECT_GT(framesAtSteps[1], framesAtSteps[0]);
  EXPECT_GT(framesAtSteps[2], framesAtSteps[1]);

  // A window hidden while a step waits for its frame, or before, holds no step back.
  counter.setTarget(4);
  window.hide();
  ASSERT_TRUE(test::spinUntil([&] { return counter.value() == 4; }));
  counter.setTarget(6);
  ASSERT_TRUE(test::spinUntil([&] { return counter.value() == 6; }));
}

}  // namespace
}  // namespace vantor
